import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import SvCameraFirmwareUpdateTool 1.0
import ".."
import "../controls"

// Shown while flashing. The page starts one run of its kind when it is
// complete; the flow leaves it on the tool's updateFinished.
VFUPage {
    id: _self

    property int updateAction: VFUAppContext.ActionUpgrade
    required property SvCameraFirmwareUpdateTool tool

    readonly property bool isUpgrade: updateAction === VFUAppContext.ActionUpgrade

    title: isUpgrade ? qsTr("Updating...") : qsTr("Resetting...")
    // Nothing acts during the run: the focus holds the warning, so it is
    // read when the page opens.
    focusFallback: _message

    // A start that is refused at once (no camera, no image) finishes the run
    // synchronously and the flow replaces this page: that must not happen
    // while the loader is still creating it, so the start waits for the next
    // turn of the event loop. The timer goes with the page.
    Timer {
        id: _start

        interval: 0
        onTriggered: _self.tool.startUpdate(_self.isUpgrade ? SvCameraFirmwareUpdateTool.TypeUpdate
                                                            : SvCameraFirmwareUpdateTool.TypeReset)
    }
    Component.onCompleted: _start.start()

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
            text: _self.isUpgrade
                  ? qsTr("The device is updating now. Please do not uplug the device in case of any potential damage.")
                  : qsTr("Please wait for a few minutes while the device is being reset. Kindly avoid unplugging it to prevent any potential damage.")
            // Not to unplug the camera is a warning, announced as one.
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }

        VFUProgressBar {
            id: _progressBar

            objectName: "progressBar"
            Layout.fillWidth: true
            Layout.preferredHeight: 6
            value: _self.tool.progress / 100.0
            // Named after the run it shows; the bar describes its value.
            Accessible.name: _self.title
        }
    }
}
