import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import SvCameraUpdateContext 1.0
import ".."
import "../controls"

// Shown while the online check and the download run; the flow leaves it
// on the check's status.
VFUPage {
    id: _self

    required property real downloadProgress

    title: qsTr("Checking for available updates")
    // Nothing on the page acts: the focus rests on what it says.
    focusFallback: _message

    ColumnLayout {
        width: _self.width
        height: 150
        anchors.centerIn: parent
        spacing: 10

        Text {
            id: _message

            objectName: "message"
            Layout.fillWidth: true
            Layout.fillHeight: true
            font.pixelSize: VFUStyle.bodyTextSize
            color: VFUStyle.textColor
            wrapMode: Text.Wrap
            text: qsTr("Please wait for a few minutes while checking for available updates.")
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        VFUProgressBar {
            id: _progressBar

            objectName: "progressBar"
            Layout.fillWidth: true
            Layout.preferredHeight: 6
            value: _self.downloadProgress
            // Named after the run it shows; the bar describes its value.
            Accessible.name: _self.title
        }
    }
}
