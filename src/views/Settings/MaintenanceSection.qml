import QtQuick
import Orvalis
import QtQuick.Controls
import QtQuick.Layouts

// The three maintenance jobs: missing embeddings, automatic tagging, orientation repair.
ColumnLayout {
    id: section

    required property QtObject viewModel
    property color secondaryColor
    property color warningColor

    spacing: Theme.spaceM
    Layout.fillWidth: true

    // Missing embeddings
    ColumnLayout {
        spacing: Theme.spaceS
        Layout.fillWidth: true
        Layout.topMargin: Theme.spaceXS
        Layout.bottomMargin: Theme.spaceXS
        // The count goes below the button where the column is too narrow for both.
        Flow {
            spacing: Theme.spaceM
            Layout.fillWidth: true
            Button {
                id: missingEmbeddingsButton
                objectName: "missingEmbeddingsButton"
                text: section.viewModel.missingButtonText
                icon.source: Symbols.urlOf("sparkles.rectangle.stack")
                enabled: section.viewModel.canIndexMissing
                onClicked: section.viewModel.startIndexingMissingEmbeddings()
            }
            RowLayout {
                objectName: "missingBadge"
                height: missingEmbeddingsButton.height
                spacing: Theme.spaceXS
                StatusMark {
                    size: 14
                    mark: section.viewModel.hasMissingEmbeddings ? "attention" : "done"
                }
                Label {
                    objectName: "missingBadgeText"
                    text: section.viewModel.missingBadgeText
                    font.pixelSize: Theme.smallSize
                    color: section.viewModel.hasMissingEmbeddings ? section.warningColor : section.secondaryColor
                }
            }
        }
        ProgressBar {
            objectName: "missingProgress"
            visible: section.viewModel.isIndexingMissing
            from: 0
            to: section.viewModel.missingTotalCount < 1 ? 1 : section.viewModel.missingTotalCount
            value: section.viewModel.missingIndexedCount
            Layout.fillWidth: true
        }
        Label {
            objectName: "missingStatusText"
            visible: section.viewModel.missingEmbeddingStatusText !== ""
            text: section.viewModel.missingEmbeddingStatusText
            font.pixelSize: Theme.smallSize
            color: section.secondaryColor
            Layout.fillWidth: true
        }
        Label {
            text: "Durchsucht das Archiv nach Bildern ohne SigLIP2-Vektor und berechnet diese im Hintergrund nach."
            font.pixelSize: Theme.smallSize
            color: section.secondaryColor
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }
    }

    // Automatic tagging
    ColumnLayout {
        spacing: Theme.spaceS
        Layout.fillWidth: true
        Layout.topMargin: Theme.spaceXS
        Layout.bottomMargin: Theme.spaceXS
        Button {
            objectName: "autoTagButton"
            // A single "&" would mark a mnemonic.
            text: section.viewModel.autoTagButtonText.replace("&", "&&")
            icon.source: Symbols.urlOf("tag.badge.plus")
            enabled: section.viewModel.canAutoTag
            onClicked: section.viewModel.startAutoTagging()
        }
        ProgressBar {
            objectName: "autoTagProgress"
            visible: section.viewModel.isAutoTagging
            from: 0
            to: 1
            value: section.viewModel.autoTagProgress
            Layout.fillWidth: true
        }
        Label {
            objectName: "autoTagStatusText"
            visible: section.viewModel.isAutoTagging
            text: section.viewModel.autoTagStatusText
            font.pixelSize: Theme.captionSize
            color: section.secondaryColor
        }
        Label {
            text: section.viewModel.taxonomyNote
            font.pixelSize: Theme.smallSize
            color: section.secondaryColor
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }
    }

    // Orientation repair
    ColumnLayout {
        spacing: Theme.spaceS
        Layout.fillWidth: true
        Layout.topMargin: Theme.spaceXS
        Layout.bottomMargin: Theme.spaceXS
        Button {
            objectName: "orientationButton"
            text: "Einbettungen an die Bildlage anpassen"
            icon.source: Symbols.urlOf("rotate.right")
            enabled: section.viewModel.canRepairOrientation
            onClicked: section.viewModel.startOrientationRepair()
        }
        Label {
            text: "Bilder mit EXIF-Orientierungs-Flag wurden früher gedreht angezeigt, aber ungedreht eingebettet – "
                  + "die Suche sah sie quer. Einmalig für den Altbestand ausführen."
            font.pixelSize: Theme.smallSize
            color: section.secondaryColor
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }
    }
}
