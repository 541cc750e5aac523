import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvalis

// Merges one tag into another that the user picks.
Pane {
    id: sheet
    objectName: "tagMergeForm"

    required property TagManagerViewModel viewModel

    padding: Theme.spaceXL
    implicitWidth: 420

    ColumnLayout {
        anchors.fill: parent
        spacing: Theme.spaceXL
        RowLayout {
            spacing: Theme.spaceM
            SymbolIcon { name: "arrow.triangle.merge"; size: 20 }
            Label {
                text: "Schlagwörter zusammenführen"
                font.bold: true
                font.pointSize: Qt.application.font.pointSize + 2
            }
        }
        Label {
            Layout.fillWidth: true
            text: sheet.viewModel.mergeExplanation
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font.pointSize: Qt.application.font.pointSize - 1
            opacity: 0.6
        }
        RowLayout {
            visible: sheet.viewModel.mergeCandidateLabels.length > 0
            Layout.fillWidth: true
            Label { text: "Ziel-Schlagwort:" }
            ComboBox {
                objectName: "mergeTargetPicker"
                Layout.fillWidth: true
                model: sheet.viewModel.mergeCandidateLabels
                currentIndex: sheet.viewModel.mergeTargetIndex
                onActivated: index => sheet.viewModel.mergeTargetIndex = index
            }
        }
        Label {
            visible: sheet.viewModel.mergeCandidateLabels.length === 0
            text: "Keine weiteren Schlagwörter zum Zusammenführen vorhanden."
            font.pointSize: Qt.application.font.pointSize - 1
            opacity: 0.6
        }
        RowLayout {
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            Button {
                objectName: "mergeCancel"
                text: "Abbrechen"
                onClicked: sheet.viewModel.cancelMerge()
            }
            Button {
                objectName: "mergeConfirm"
                text: "Zusammenführen"
                highlighted: true
                enabled: sheet.viewModel.canMerge
                onClicked: sheet.viewModel.confirmMerge()
            }
        }
    }
    Keys.onReturnPressed: sheet.viewModel.confirmMerge()
}
