import QtQuick
import QtQuick.Controls
import QtMultimedia
import SvMediaDevices 1.0
import ".."
import "../controls"

VFUPage {
    id: _self

    property int updateAction: VFUAppContext.ActionUpgrade
    required property var cameraDevice

    readonly property bool isUpgrade: updateAction === VFUAppContext.ActionUpgrade
    readonly property bool onlyOneCamera: SvMediaDevices.filteredVideoInputs.length === 1
    // A null camera reaches the documents as an object with an empty id.
    readonly property var targetCameraDevice: onlyOneCamera && cameraDevice && String(cameraDevice.id) !== ""
                                              ? cameraDevice : null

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
        text: qsTr("Unable to update due to device problem. Please unplug and replug your camera and try again.")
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

            enabled: _self.onlyOneCamera && !!_self.targetCameraDevice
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
