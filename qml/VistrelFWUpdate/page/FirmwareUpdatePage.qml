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

    ColumnLayout {
        width: _self.width
        height: 150
        anchors.centerIn: parent
        spacing: 10

        Text {
            id: _message

            Layout.fillWidth: true
            Layout.fillHeight: true
            font.pixelSize: 18
            color: "#4D4D4D"
            wrapMode: Text.Wrap
            text: qsTr("Please wait for a few minutes while checking for available updates.")
        }

        VFUProgressBar {
            id: _progressBar

            Layout.fillWidth: true
            Layout.preferredHeight: 6
            value: _self.downloadProgress
        }
    }
}
