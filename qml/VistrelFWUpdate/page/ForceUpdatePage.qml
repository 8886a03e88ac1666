import QtQuick
import QtQuick.Controls
import QtMultimedia
import SvMediaDevices 1.0
import ".."
import "../controls"

// Confirmation of the factory reset.
VFUPage {
    id: _self

    required property var cameraDevice

    readonly property bool onlyOneCamera: SvMediaDevices.filteredVideoInputs.length === 1
    // A null camera reaches the documents as an object with an empty id.
    readonly property var targetCameraDevice: onlyOneCamera && cameraDevice && String(cameraDevice.id) !== ""
                                              ? cameraDevice : null

    title: qsTr("Factory Reset")
    discardOnEscape: true
    // The safe choice first, so a Return meant for the page before cannot
    // erase the camera.
    focusCandidates: [_cancelButton]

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
        text: qsTr("Reset factory settings will permanently erase all your personal settings. Are you sure you want to reset?")
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Column {
        id: _buttons

        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 10

        EsTextButton {
            id: _resetButton

            enabled: _self.onlyOneCamera && !!_self.targetCameraDevice
            text: qsTr("Reset")
            colorState: VFUStyle.colorState.button
            backgroundColorState: VFUStyle.colorState.primarybuttonBgColor
            textColorState: VFUStyle.colorState.primaryButtonTextColor
            onClicked: _self.accepted()
        }

        EsTextButton {
            id: _cancelButton

            // The ring shows the default choice from the start.
            marksFocus: true
            text: qsTr("Cancel")
            colorState: VFUStyle.colorState.button
            backgroundColorState: VFUStyle.colorState.secondaryButtonBgColor
            textColorState: VFUStyle.colorState.secondaryButtonTextColor
            backgroundBorderColorState: VFUStyle.colorState.textButtonBgBorderColor
            onClicked: _self.discarded()
        }
    }
}
