import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// The baseline: a page comparable to the tool's welcome page (the same
// window, a title, a paragraph, the product picture, two buttons and a
// combo box of seven languages), written as a user of Qt would write it.
ApplicationWindow {
    width: 480
    height: 404
    visible: true
    flags: Qt.FramelessWindowHint | Qt.Window
    Material.theme: Material.Light

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 8

        Label {
            objectName: "bareLabel"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: 20
            text: "Firmware Update"
        }
        Label {
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            text: "Plug in the camera, then start: the program reads its firmware version and looks for a newer one."
        }
        Image {
            Layout.fillWidth: true
            Layout.fillHeight: true
            source: "qrc:/vistrel.png"
            fillMode: Image.PreserveAspectFit
        }
        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            Button { text: "Start"; highlighted: true }
            Button { text: "Close"; onClicked: Qt.quit() }
        }
        ComboBox {
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 368
            model: ["English", "繁體中文", "简体中文", "日本語", "한국어", "Deutsch", "Français"]
        }
    }
}
