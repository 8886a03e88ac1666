import QtQuick
import QtQuick.Controls

// The baseline: the same window size and style as the tool, nothing else.
ApplicationWindow {
    width: 480
    height: 404
    visible: true
    flags: Qt.FramelessWindowHint | Qt.Window
    Label {
        objectName: "bareLabel"
        anchors.centerIn: parent
        text: "bare window"
    }
}
