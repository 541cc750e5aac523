import QtQuick
import QtQuick.Controls
import Orvalis

// The update window "Softwareupdate"; the presenter creates one per showing and forgets it
// once it closed.
ApplicationWindow {
    id: updateWindow
    objectName: "updateWindow"
    title: "Softwareupdate"
    width: 520
    height: 380
    minimumWidth: 460
    minimumHeight: 240
    visible: false

    property var controller
    property var presenter

    UpdateSheet {
        objectName: "updateSheet"
        anchors.fill: parent
        controller: updateWindow.controller
        presenter: updateWindow.presenter
    }
}
