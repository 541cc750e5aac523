import QtQuick
import QtQuick.Controls

ApplicationWindow {
    id: mainWindow
    objectName: "mainWindow"
    title: "Orvalis AI"
    width: 1200
    height: 800
    minimumWidth: 900
    minimumHeight: 600
    visible: true
}
