import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvalis

// The content of the update window: an offered update with its install controls, or the state
// of the last check. Every action goes to the controller.
Item {
    id: sheet

    // The UpdateController and the window's presenter (opening downloads).
    property var controller
    property var presenter

    readonly property bool offering: controller ? controller.hasAvailableUpdate : false
    readonly property bool automatic: controller ? controller.availableSupportsAutomaticInstallation
                                                   && controller.canInstallAutomatically : false

    ColumnLayout {
        id: layoutA
        objectName: "layoutNoUpdate"
        visible: !sheet.offering
        anchors.fill: parent
        anchors.margins: Theme.spaceXL
        spacing: Theme.spaceL

        RowLayout {
            spacing: Theme.spaceM
            Layout.fillWidth: true

            BusyIndicator {
                objectName: "checkingIndicator"
                visible: controller.isCheckingForUpdates
                running: visible
                Layout.preferredWidth: 20
                Layout.preferredHeight: 20
            }
            SymbolIcon {
                objectName: "statusSymbol"
                visible: !controller.isCheckingForUpdates
                readonly property bool failed: controller.hasUpdateInstallMessage ? controller.updateInstallFailed
                                                                                  : controller.updateCheckFailed
                name: failed ? "exclamationmark.triangle.fill" : "checkmark.circle.fill"
                size: 22
                Accessible.ignored: true
            }
            TextEdit {
                objectName: "statusText"
                Layout.fillWidth: true
                readOnly: true
                selectByMouse: true
                wrapMode: Text.Wrap
                textFormat: TextEdit.PlainText
                font.pixelSize: Theme.emphasisSize
                color: palette.windowText
                text: controller.hasUpdateInstallMessage ? controller.updateInstallMessage
                      : controller.hasUpdateCheckMessage ? controller.updateCheckMessage
                      : "Orvalis AI ist aktuell."
            }
        }

        TextEdit {
            objectName: "feedText"
            Layout.fillWidth: true
            readOnly: true
            selectByMouse: true
            wrapMode: Text.WrapAnywhere
            textFormat: TextEdit.PlainText
            font.pixelSize: Theme.captionSize
            color: palette.placeholderText
            text: "Update-Feed: " + controller.feedURLString
        }

        Item { Layout.fillHeight: true }

        RowLayout {
            Layout.fillWidth: true
            Button {
                objectName: "recheckButton"
                text: "Erneut prüfen"
                enabled: !controller.isCheckingForUpdates
                onClicked: controller.checkForUpdates(false)
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "okButton"
                text: "OK"
                highlighted: true
                onClicked: controller.closeWindow()
            }
        }
    }

    ColumnLayout {
        id: layoutB
        objectName: "layoutUpdate"
        visible: sheet.offering
        anchors.fill: parent
        anchors.margins: Theme.spaceXL
        spacing: Theme.spaceL

        RowLayout {
            spacing: Theme.spaceM
            SymbolIcon {
                name: "arrow.down.circle.fill"
                size: 22
                Accessible.ignored: true
            }
            Label {
                objectName: "headline"
                textFormat: Text.PlainText
                font.bold: true
                font.pixelSize: Theme.emphasisSize
                text: "Version " + controller.availableVersion + " ist verfügbar"
                Layout.fillWidth: true
                elide: Text.ElideRight
            }
        }

        Label {
            objectName: "installedText"
            textFormat: Text.PlainText
            font.pixelSize: Theme.smallSize
            color: palette.placeholderText
            text: "Installiert: " + controller.currentVersion + " (Build " + controller.currentBuild + ")"
        }

        ScrollView {
            objectName: "releaseNotes"
            visible: controller.availableReleaseNotes.length > 0
            Layout.fillWidth: true
            Layout.minimumHeight: 80
            Layout.preferredHeight: Math.min(180, Math.max(80, notes.implicitHeight + 16))
            Layout.maximumHeight: 180
            ScrollBar.vertical.policy: ScrollBar.AlwaysOn
            clip: true
            background: Rectangle {
                color: palette.base
                radius: 6
            }
            TextArea {
                id: notes
                readOnly: true
                selectByMouse: true
                wrapMode: Text.Wrap
                textFormat: TextEdit.PlainText
                font.pixelSize: Theme.bodySize
                padding: Theme.spaceM
                background: null
                text: controller.availableReleaseNotes
            }
        }

        // The status slot: progress, the last message, or what the installation will do.
        RowLayout {
            objectName: "preparingRow"
            visible: controller.isPreparingUpdate
            spacing: Theme.spaceM
            Layout.fillWidth: true
            BusyIndicator {
                running: parent.visible
                Layout.preferredWidth: 18
                Layout.preferredHeight: 18
            }
            Label {
                textFormat: Text.PlainText
                font.pixelSize: Theme.smallSize
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: controller.updateInstallMessage.length > 0 ? controller.updateInstallMessage
                                                                 : "Lade und prüfe Update…"
            }
        }
        TextEdit {
            objectName: "installMessage"
            visible: !controller.isPreparingUpdate && controller.hasUpdateInstallMessage
            Layout.fillWidth: true
            readOnly: true
            selectByMouse: true
            wrapMode: Text.Wrap
            textFormat: TextEdit.PlainText
            font.pixelSize: Theme.smallSize
            color: controller.updateInstallFailed ? "#dc2626" : palette.placeholderText
            text: controller.updateInstallMessage
        }
        Label {
            objectName: "installNote"
            visible: !controller.isPreparingUpdate && !controller.hasUpdateInstallMessage
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            font.pixelSize: Theme.captionSize
            color: sheet.automatic ? palette.placeholderText : "#ea580c"
            text: sheet.automatic
                  ? "Orvalis AI prüft Prüfsumme, Bundle-ID und Developer ID der DMG, bevor die App beendet wird. Schlägt der Austausch fehl, wird die alte Version wiederhergestellt."
                  : controller.canInstallAutomatically
                    ? "Der Feed enthält keine Größe und SHA-256-Prüfsumme – nur der manuelle Download ist möglich."
                    : "Diese Installation kann sich nicht selbst aktualisieren – nur der manuelle Download ist möglich."
        }

        Label {
            objectName: "quitNote"
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            font.pixelSize: Theme.captionSize
            color: palette.placeholderText
            text: "Laufende Importe und Indexierungen werden beim Beenden abgebrochen. Am besten erst danach installieren."
        }

        Item { Layout.fillHeight: true }

        RowLayout {
            Layout.fillWidth: true
            Button {
                objectName: "laterButton"
                text: "Später"
                enabled: !controller.isPreparingUpdate
                onClicked: controller.postpone()
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "manualOpenButton"
                visible: sheet.automatic && controller.updateInstallFailed
                text: "DMG manuell öffnen"
                onClicked: presenter.openDownload(controller.availableDownloadURL)
            }
            Button {
                objectName: "installButton"
                visible: sheet.automatic
                text: controller.updateInstallFailed ? "Erneut versuchen" : "Laden, installieren & neu starten"
                highlighted: true
                enabled: !controller.isPreparingUpdate
                onClicked: controller.downloadInstallAndRelaunchUpdate()
            }
            Button {
                objectName: "downloadButton"
                visible: !sheet.automatic
                text: "Download öffnen"
                highlighted: true
                onClicked: {
                    presenter.openDownload(controller.availableDownloadURL)
                    controller.closeWindow()
                }
            }
        }
    }

    // Return runs the default action of the layout shown, Escape postpones an offer.
    Shortcut {
        sequences: ["Return", "Enter"]
        onActivated: {
            if (!sheet.offering)
                controller.closeWindow()
            else if (sheet.automatic && !controller.isPreparingUpdate)
                controller.downloadInstallAndRelaunchUpdate()
        }
    }
    Shortcut {
        sequence: "Escape"
        enabled: sheet.offering && !controller.isPreparingUpdate
        onActivated: controller.postpone()
    }
}
