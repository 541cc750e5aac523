import QtQuick
import Orvalis
import QtQuick.Controls
import QtQuick.Layouts

// The model's state with its download: ready with its size, or not installed with the download
// button; the progress box while a download runs; the download's error.
ColumnLayout {
    id: section

    required property QtObject viewModel
    property color secondaryColor
    property color accentColor
    property color warningColor
    readonly property QtObject download: viewModel.downloadService

    spacing: Theme.spaceM
    Layout.topMargin: Theme.spaceXS
    Layout.bottomMargin: Theme.spaceXS

    RowLayout {
        objectName: "modelStatusRow"
        spacing: Theme.spaceL
        Layout.fillWidth: true

        StatusMark {
            size: 24
            mark: section.viewModel.isModelInstalled ? "done" : "failed"
        }
        ColumnLayout {
            spacing: Theme.spaceXXS
            Layout.fillWidth: true
            RowLayout {
                spacing: Theme.spaceS
                Layout.fillWidth: true
                Label {
                    objectName: "modelStatusTitle"
                    text: section.viewModel.isModelInstalled ? "SigLIP-2 KI-Modell bereit"
                                                             : "SigLIP-2 KI-Modell nicht installiert"
                    font.pixelSize: Theme.emphasisSize
                    font.bold: true
                    wrapMode: Text.WordWrap
                    Layout.fillWidth: true
                }
                Label {
                    objectName: "modelSizeText"
                    visible: section.viewModel.isModelInstalled && section.viewModel.installedModelSize !== ""
                    text: "(" + section.viewModel.installedModelSize + ")"
                    font.pixelSize: Theme.smallSize
                    color: section.secondaryColor
                }
            }
            Label {
                text: section.viewModel.isModelInstalled
                      ? "google/siglip2-so400m-patch16-naflex – Aktiv für semantische Textsuche, visuelle "
                        + "Ähnlichkeit & KI-Tagging."
                      : section.viewModel.modelSizeNote
                font.pixelSize: Theme.smallSize
                color: section.secondaryColor
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
            }
        }
        RevealButton {
            objectName: "revealModelButton"
            visible: section.viewModel.isModelInstalled
            onClicked: section.viewModel.revealModelFolder()
        }
        Button {
            objectName: "downloadButton"
            visible: !section.viewModel.isModelInstalled && !(section.download && section.download.isDownloading)
            highlighted: true
            text: "Download starten"
            icon.source: Symbols.urlOf("arrow.down.circle.fill")
            onClicked: section.viewModel.startModelDownload()
        }
    }

    Pane {
        objectName: "downloadProgressBox"
        visible: section.download !== null && section.download.isDownloading
        padding: Theme.spaceM
        Layout.fillWidth: true
        background: Rectangle {
            radius: 8
            color: Qt.rgba(section.accentColor.r, section.accentColor.g, section.accentColor.b, 0.08)
        }

        ColumnLayout {
            width: parent.width
            spacing: Theme.spaceS
            RowLayout {
                Layout.fillWidth: true
                Label {
                    objectName: "downloadStatusText"
                    text: section.viewModel.downloadStatusText
                    textFormat: Text.PlainText
                    font.pixelSize: Theme.smallSize
                    font.weight: Font.Medium
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                    Layout.fillWidth: true
                }
                Label {
                    objectName: "downloadPercentText"
                    text: section.viewModel.downloadPercentText
                    font.pixelSize: Theme.smallSize
                    font.bold: true
                    font.family: "monospace"
                    color: section.accentColor
                }
                Button {
                    objectName: "cancelDownloadButton"
                    text: "Abbrechen"
                    onClicked: section.viewModel.cancelDownload()
                }
            }
            ProgressBar {
                from: 0
                to: 1
                value: section.download ? section.download.overallProgress : 0
                Layout.fillWidth: true
            }
        }
    }

    RowLayout {
        objectName: "downloadErrorRow"
        visible: section.download !== null && section.download.errorMessage !== ""
        spacing: Theme.spaceS
        Layout.fillWidth: true
        StatusMark {
            size: 14
            mark: "attention"
        }
        Label {
            objectName: "downloadErrorText"
            text: section.download ? section.download.errorMessage : ""
            textFormat: Text.PlainText
            color: section.warningColor
            font.pixelSize: Theme.smallSize
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }
    }
}
