import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvalis
import Qt.labs.platform as Platform

// The settings form: storage, backups, hot folder, metadata, thumbnails, the model with the
// maintenance jobs, and software updates. Each place that shows it makes its own instance over the shared AppState.
Item {
    id: root
    objectName: "settingsView"

    property QtObject appState: null
    readonly property alias viewModel: vm
    readonly property alias updateViewModel: updateSection.viewModel
    // Off for a form that is made before it is shown: its host calls appear() then.
    property bool appearsOnCompletion: true

    // What the form does each time it comes on screen.
    function appear() {
        vm.load()
    }

    readonly property color secondaryColor: Qt.rgba(palette.windowText.r, palette.windowText.g,
                                                    palette.windowText.b, 0.6)
    readonly property color accentColor: palette.highlight
    readonly property color warningColor: "#FF9500"
    readonly property int pathFontSize: 11

    SystemPalette {
        id: palette
    }


    SettingsViewModel {
        id: vm
        objectName: "settingsViewModel"
        appState: root.appState
    }

    Component.onCompleted: {
        if (appearsOnCompletion)
            appear()
    }

    // The program's standard file dialogs, with a field where a path can be typed.
    Platform.FolderDialog {
        id: dataDirectoryDialog
        objectName: "dataDirectoryDialog"
        title: "Datenverzeichnis wählen"
        acceptLabel: "Verzeichnis wählen"
        currentFolder: vm.dataDirectoryUrl
        onAccepted: vm.chooseDataDirectory(dataDirectoryDialog.folder)
    }

    Platform.FolderDialog {
        id: hotFolderDialog
        objectName: "hotFolderDialog"
        title: "Hot-Folder wählen"
        acceptLabel: "Hot-Folder wählen"
        onAccepted: vm.chooseHotFolder(hotFolderDialog.folder)
    }

    ScrollView {
        id: scroller
        objectName: "settingsScroller"
        anchors.fill: parent
        contentWidth: availableWidth
        clip: true

        ColumnLayout {
            id: form
            x: 20
            width: scroller.availableWidth - 40
            spacing: Theme.spaceXL

            Item {
                Layout.preferredHeight: 2
            }

            // ---- Storage ----
            SettingsGroup {
                objectName: "storageSection"
                title: "Speicherorte & Daten"

                SettingsRow {
                    label: "Datenverzeichnis"
                    Label {
                        objectName: "dataDirectoryText"
                        text: vm.dataDirectoryPath
                        textFormat: Text.PlainText
                        font.pixelSize: root.pathFontSize
                        color: root.secondaryColor
                        elide: Text.ElideMiddle
                        maximumLineCount: 1
                        Layout.fillWidth: true
                    }
                    Button {
                        objectName: "changeDataDirectoryButton"
                        text: "Ändern..."
                        enabled: vm.canChangeDataDirectory
                        onClicked: dataDirectoryDialog.open()
                    }
                    RevealButton {
                        objectName: "revealDataDirectoryButton"
                        onClicked: vm.revealDataDirectory()
                    }
                }
                SettingsRow {
                    label: "Datenbankdatei"
                    Label {
                        objectName: "databaseFileText"
                        text: vm.databaseFileName
                        textFormat: Text.PlainText
                        font.pixelSize: root.pathFontSize
                        color: root.secondaryColor
                        elide: Text.ElideMiddle
                        Layout.fillWidth: true
                    }
                    RevealButton {
                        objectName: "revealDatabaseButton"
                        onClicked: vm.revealDatabaseFile()
                    }
                }
                SettingsRow {
                    label: "Modelle"
                    Label {
                        objectName: "modelsDirectoryText"
                        text: vm.modelsDirectoryPath
                        textFormat: Text.PlainText
                        font.pixelSize: root.pathFontSize
                        color: root.secondaryColor
                        elide: Text.ElideMiddle
                        maximumLineCount: 1
                        Layout.fillWidth: true
                    }
                }
            }

            // ---- Backups ----
            SettingsGroup {
                objectName: "backupSection"
                title: "Datenbank-Sicherung & Backups"

                BackupSection {
                    viewModel: vm
                    secondaryColor: root.secondaryColor
                    accentColor: root.accentColor
                    Layout.fillWidth: true
                }
            }

            // ---- Hot folder ----
            SettingsGroup {
                objectName: "hotFolderSection"
                title: "Automatischer Datei-Watcher (Hot-Folder)"

                SettingsSwitch {
                    objectName: "autoWatchSwitch"
                    text: "Hot-Folder automatisch auf neue Mediendateien überwachen"
                    checked: vm.autoWatchHotFolder
                    onToggled: vm.autoWatchHotFolder = checked
                }
                SettingsRow {
                    label: "Überwachter Hot-Folder"
                    Label {
                        objectName: "hotFolderText"
                        text: vm.hotFolderText
                        textFormat: Text.PlainText
                        font.pixelSize: root.pathFontSize
                        color: root.secondaryColor
                        elide: Text.ElideMiddle
                        maximumLineCount: 1
                        Layout.fillWidth: true
                    }
                    Button {
                        objectName: "chooseHotFolderButton"
                        text: "Wählen..."
                        onClicked: hotFolderDialog.open()
                    }
                    RevealButton {
                        objectName: "revealHotFolderButton"
                        visible: vm.hasHotFolder
                        onClicked: vm.revealHotFolder()
                    }
                }
                RowLayout {
                    objectName: "heldHotFolderNote"
                    visible: vm.hasHeldHotFolder
                    spacing: Theme.spaceM
                    Layout.fillWidth: true
                    Label {
                        text: "Die übernommenen Einstellungen überwachen diesen Hot-Folder. Er wird erst "
                              + "überwacht, wenn du die Überwachung einschaltest."
                        color: root.warningColor
                        font.pixelSize: Theme.smallSize
                        wrapMode: Text.WordWrap
                        Layout.fillWidth: true
                    }
                    Button {
                        objectName: "confirmHotFolderButton"
                        text: "Überwachung einschalten"
                        onClicked: vm.autoWatchHotFolder = true
                    }
                }
                Label {
                    text: "Neue Bild- und Videodateien, die in diesen Ordner abgelegt werden, werden automatisch "
                          + "im Hintergrund indexiert und zur Mediathek hinzugefügt."
                    color: root.secondaryColor
                    font.pixelSize: Theme.smallSize
                    wrapMode: Text.WordWrap
                    Layout.fillWidth: true
                }
            }

            // ---- Metadata ----
            SettingsGroup {
                objectName: "metadataSection"
                title: "Metadaten & EXIF-Header"

                SettingsSwitch {
                    objectName: "writeExifSwitch"
                    text: "Metadaten direkt in Original-EXIF schreiben (In-Place)"
                    checked: vm.writeExifInPlace
                    onToggled: vm.writeExifInPlace = checked
                }
                Label {
                    text: "Schreibt Bewertungen, Farblabels, Tags, GPS und Copyright verlustfrei direkt in die "
                          + "EXIF/IPTC-Header von JPEG- und TIFF-Originaldateien (via exiv2 ohne Re-Kompression), "
                          + "zusätzlich zu SQLite und .xmp-Sidecars."
                    color: root.secondaryColor
                    font.pixelSize: Theme.smallSize
                    wrapMode: Text.WordWrap
                    Layout.fillWidth: true
                }
            }

            // ---- Thumbnails ----
            SettingsGroup {
                objectName: "thumbnailSection"
                title: "Vorschaubilder (Thumbnails) & Qualität"

                SettingsRow {
                    label: "Thumbnail-Auflösung"
                    ComboBox {
                        objectName: "thumbnailPicker"
                        model: vm.thumbnailDimensionLabels
                        currentIndex: vm.maxThumbnailDimensionIndex
                        onActivated: (index) => vm.maxThumbnailDimensionIndex = index
                        // Narrower in a narrow column, never narrower than its text.
                        Layout.fillWidth: true
                        Layout.preferredWidth: 260
                        Layout.maximumWidth: 260
                        Layout.minimumWidth: implicitWidth
                    }
                    Item {
                        Layout.fillWidth: true
                    }
                }
                ColumnLayout {
                    spacing: Theme.spaceM
                    Layout.fillWidth: true
                    Layout.topMargin: Theme.spaceXS
                    Layout.bottomMargin: Theme.spaceXS
                    RowLayout {
                        Button {
                            objectName: "regenerateButton"
                            text: vm.regenerateButtonText
                            icon.source: Symbols.urlOf("sparkles")
                            enabled: vm.canRegenerate
                            onClicked: vm.startThumbnailRegeneration()
                        }
                        Button {
                            objectName: "clearCacheButton"
                            text: "Cache leeren"
                            onClicked: vm.clearThumbnailCache()
                        }
                    }
                    ProgressBar {
                        objectName: "regenerateProgress"
                        visible: vm.isRegenerating
                        from: 0
                        to: vm.totalToRegenerate < 1 ? 1 : vm.totalToRegenerate
                        value: vm.progressCount
                        Layout.fillWidth: true
                    }
                    Label {
                        objectName: "thumbnailHint"
                        text: "Hinweis: Orvalis generiert gestochen scharfe HD-Thumbnails direkt aus den Originalen "
                              + "und speichert sie optimiert."
                        color: root.secondaryColor
                        font.pixelSize: Theme.smallSize
                        wrapMode: Text.WordWrap
                        Layout.fillWidth: true
                    }
                }
            }

            // ---- Model and maintenance ----
            SettingsGroup {
                objectName: "modelSection"
                title: "KI- & Modell-Optionen"

                ModelSection {
                    viewModel: vm
                    secondaryColor: root.secondaryColor
                    accentColor: root.accentColor
                    warningColor: root.warningColor
                    Layout.fillWidth: true
                }
                MenuSeparator {
                    Layout.fillWidth: true
                }
                SettingsSwitch {
                    objectName: "ocrSwitch"
                    text: "Texterkennung (OCR) beim Import"
                    checked: vm.autoRunOCR
                    onToggled: vm.autoRunOCR = checked
                }
                SettingsSwitch {
                    objectName: "autoTaggingSwitch"
                    text: "Automatische Szenen-Klassifizierung & KI-Tagging beim Import"
                    checked: vm.autoRunAutoTagging
                    onToggled: vm.autoRunAutoTagging = checked
                }
                MaintenanceSection {
                    viewModel: vm
                    secondaryColor: root.secondaryColor
                    warningColor: root.warningColor
                    Layout.fillWidth: true
                }
            }

            UpdateSettingsSection {
                id: updateSection
                secondaryColor: root.secondaryColor
            }

            Item {
                Layout.preferredHeight: 12
            }
        }
    }
}
