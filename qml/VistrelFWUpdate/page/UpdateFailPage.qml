import QtQuick
import QtQuick.Controls
import QtMultimedia
import SvCameraFirmwareUpdateTool 1.0
import SvMediaDevices 1.0
import ".."
import "../controls"

VFUPage {
    id: _self

    property int updateAction: VFUAppContext.ActionUpgrade
    required property var cameraDevice
    // The tool's error code of the run that failed, and the camera's state now.
    property int errorCode: SvCameraFirmwareUpdateTool.ErrorUpdateFail
    property bool isDeviceInDownloadMode: false
    property bool isCameraBusy: false

    readonly property bool isUpgrade: updateAction === VFUAppContext.ActionUpgrade
    readonly property bool onlyOneCamera: SvMediaDevices.filteredVideoInputs.length === 1
    // A null camera reaches the documents as an object with an empty id.
    readonly property var targetCameraDevice: onlyOneCamera && cameraDevice && String(cameraDevice.id) !== ""
                                              ? cameraDevice : null
    // A camera left in download mode takes only the factory image; after a
    // result that could not be told, the user looks at the cameras first
    // (the device page shows their version).
    readonly property bool canRetry: onlyOneCamera && !!targetCameraDevice && !isCameraBusy
                                     && !(isUpgrade && isDeviceInDownloadMode)
                                     && errorCode !== SvCameraFirmwareUpdateTool.ErrorNotProven
    readonly property string messageText: {
        if (errorCode === SvCameraFirmwareUpdateTool.ErrorNotProven)
            return qsTr("Another camera was plugged in, so the result of the update cannot be confirmed. Please unplug the other camera and check this camera's version.");
        if (errorCode === SvCameraFirmwareUpdateTool.ErrorDeviceBusy)
            return qsTr("Another program is updating the camera. Please wait until it has finished.");
        if (errorCode === SvCameraFirmwareUpdateTool.ErrorMultipleDevices)
            return qsTranslate("DeviceDetectedPage", "More than one device detected. Please make sure only one device is plugged in.");
        if (isUpgrade && isDeviceInDownloadMode)
            return qsTranslate("DeviceDetectedPage", "Device anomaly detected, please reset the camera to factory settings first.");
        return qsTr("Unable to update due to device problem. Please unplug and replug your camera and try again.");
    }

    title: isUpgrade ? qsTr("Update Failed") : qsTr("Reset Failed")
    discardOnEscape: true
    focusCandidates: [_retryButton, _closeButton]

    Text {
        id: _message

        objectName: "message"
        anchors.top: parent.top
        anchors.topMargin: 40
        anchors.bottom: _buttons.top
        width: _self.width
        font.pixelSize: VFUStyle.bodyTextSize
        color: VFUStyle.textColor
        wrapMode: Text.Wrap
        text: _self.messageText
        // The reason of the failure is announced, and read again with the
        // button that holds the focus.
        Accessible.role: Accessible.AlertMessage
        Accessible.name: text
    }

    Column {
        id: _buttons

        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 10

        EsTextButton {
            id: _retryButton

            enabled: _self.canRetry
            text: qsTr("Retry")
            Accessible.description: _message.text
            colorState: VFUStyle.colorState.button
            backgroundColorState: VFUStyle.colorState.primarybuttonBgColor
            textColorState: VFUStyle.colorState.primaryButtonTextColor
            onClicked: _self.accepted()
        }

        EsTextButton {
            id: _closeButton

            text: qsTr("Close")
            Accessible.description: _message.text
            colorState: VFUStyle.colorState.button
            backgroundColorState: VFUStyle.colorState.secondaryButtonBgColor
            textColorState: VFUStyle.colorState.secondaryButtonTextColor
            backgroundBorderColorState: VFUStyle.colorState.textButtonBgBorderColor
            onClicked: _self.discarded()
        }
    }
}
