import QtQuick
import QtQuick.Controls
import QtMultimedia
import QtQuick.Layouts
import SvCameraFirmwareOTAUpdate 1.0
import SvCameraLibrary 1.0
import SvMediaDevices 1.0
import ".."
import "../controls"

VFUPage {
    id: _self

    property bool isDeviceInDownloadMode: false
    property bool isValidUpdateFirmwareFile: false
    property bool isValidResetFirmwareFile: false
    property bool isUpToDate: false
    property string firmwareVersion: ""
    property bool canDownloadFirmware: false
    property bool isDownloadFirmwareFail: false
    // Set by the flow once a check of this run ended up to date; it holds
    // back the automatic check, which would otherwise start again at once
    // when the service is up to date but no firmware file is stored.
    property bool isUpToDateChecked: false
    // False when the camera vendor's library is not installed: the page
    // says so and offers no flash.
    property bool isVendorLibraryInstalled: SvCameraLibrary.isAvailable
    // Another program is flashing the camera: nothing here may touch it.
    property bool isCameraBusy: false
    required property var cameraDevice
    required property SvCameraFirmwareOTAUpdate updateTool

    readonly property int cameraCount: SvMediaDevices.filteredVideoInputs.length
    readonly property bool onlyOneCamera: cameraCount === 1
    // A null camera reaches the documents as an object with an empty id.
    readonly property var targetCameraDevice: onlyOneCamera && cameraDevice && String(cameraDevice.id) !== ""
                                              ? cameraDevice : null
    readonly property bool canReflash: isVendorLibraryInstalled && onlyOneCamera && !!targetCameraDevice
                                       && isValidResetFirmwareFile && !isCameraBusy
    // A flash needs exactly one camera of the product attached.
    readonly property bool canUpgrade: isVendorLibraryInstalled && onlyOneCamera && !!targetCameraDevice
                                       && isValidUpdateFirmwareFile && !isUpToDate && !isDeviceInDownloadMode
                                       && !isCameraBusy
    readonly property bool needDownloadFirmware: !isValidUpdateFirmwareFile && canDownloadFirmware
    readonly property string warningText: {
        // Without the library nothing else on this page can be acted on.
        if (!isVendorLibraryInstalled)
            return qsTr("The camera vendor's library is not installed: updating and resetting the camera are unavailable.");
        if (cameraCount === 0)
            return qsTr("Unable to find the device. Please unplug and replug your camera and try again.");
        if (cameraCount >= 2)
            return qsTr("More than one device detected. Please make sure only one device is plugged in.");
        if (isCameraBusy)
            return qsTranslate("UpdateFailPage", "Another program is updating the camera. Please wait until it has finished.");
        if (isDownloadFirmwareFail)
            return qsTr("Unable to check for the latest version due to network issues.");
        if (canUpgrade)
            return qsTr("Updates are available.");
        if (isUpToDate)
            return qsTr("This version is up to date.");
        if (isDeviceInDownloadMode)
            return qsTr("Device anomaly detected, please reset the camera to factory settings first.");
        return "";
    }

    signal updated()
    signal forceUpdated()
    // Asks the tool to check the service for an offer.
    signal checkRequested()

    // Without the vendor's library no firmware could be flashed: none is
    // looked for or downloaded either.
    function shouldStartCheck() {
        return isVendorLibraryInstalled && onlyOneCamera && needDownloadFirmware && !isDownloadFirmwareFail
               && !isUpToDateChecked;
    }

    title: qsTr("vistrel Firmware Update")
    focusCandidates: [_updateButton, _resetButton]
    // No camera or two: nothing acts, and the warning says why.
    focusFallback: _warning

    // The check changes the page, which destroys this one: never do that
    // from inside the page's own creation or a binding update, so the
    // decision runs on the next turn of the event loop. Being a child of
    // the page, the timer goes with it.
    onOnlyOneCameraChanged: {
        if (onlyOneCamera)
            _autoCheck.restart();
    }
    // Whether the firmware may be downloaded is known only once the camera's
    // name has been read, which may come after the camera itself.
    onNeedDownloadFirmwareChanged: {
        if (_self.needDownloadFirmware && _self.onlyOneCamera)
            _autoCheck.restart();
    }
    // The first evaluation counts as a change from false.
    Component.onCompleted: {
        if (onlyOneCamera)
            _autoCheck.restart();
    }

    Timer {
        id: _autoCheck

        interval: 0
        onTriggered: {
            if (_self.shouldStartCheck())
                _self.checkRequested();
        }
    }

    ColumnLayout {
        id: _information

        anchors.top: parent.top
        anchors.topMargin: 50
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: _buttons.top
        anchors.bottomMargin: 20
        spacing: 20

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            Text {
                objectName: "deviceLabel"
                Layout.preferredWidth: 150
                font.pixelSize: VFUStyle.bodyTextSize
                font.bold: true
                color: VFUStyle.textColor
                text: qsTr("Device")
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Text {
                id: _deviceName

                objectName: "deviceName"
                Layout.fillWidth: true
                font.pixelSize: VFUStyle.bodyTextSize
                color: VFUStyle.textColor
                wrapMode: Text.NoWrap
                text: _self.targetCameraDevice ? _self.targetCameraDevice.description : ""
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                // An empty value is nothing to read.
                Accessible.ignored: text === ""
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            Text {
                objectName: "firmwareLabel"
                Layout.preferredWidth: 150
                font.pixelSize: VFUStyle.bodyTextSize
                font.bold: true
                color: VFUStyle.textColor
                text: qsTr("Firmware")
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Text {
                id: _firmwareVersion

                objectName: "firmwareVersion"
                Layout.fillWidth: true
                font.pixelSize: VFUStyle.bodyTextSize
                color: VFUStyle.textColor
                wrapMode: Text.NoWrap
                text: _self.targetCameraDevice ? _self.firmwareVersion : ""
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                Accessible.ignored: text === ""
            }
        }

        Text {
            id: _warning

            objectName: "warning"
            Layout.fillWidth: true
            Layout.preferredHeight: 60
            font.pixelSize: VFUStyle.warningTextSize
            color: VFUStyle.warningTextColor
            wrapMode: Text.Wrap
            text: _self.warningText
            // A screen reader announces each new warning.
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
            Accessible.ignored: text === ""
        }
    }

    Column {
        id: _buttons

        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 10

        EsTextButton {
            id: _updateButton

            enabled: _self.canUpgrade
            text: qsTr("Update")
            colorState: VFUStyle.colorState.button
            backgroundColorState: VFUStyle.colorState.primarybuttonBgColor
            textColorState: VFUStyle.colorState.primaryButtonTextColor
            onClicked: _self.updated()
        }

        EsTextButton {
            id: _resetButton

            enabled: _self.canReflash
            text: qsTr("Factory Reset")
            colorState: VFUStyle.colorState.button
            backgroundColorState: VFUStyle.colorState.secondaryButtonBgColor
            textColorState: VFUStyle.colorState.secondaryButtonTextColor
            backgroundBorderColorState: VFUStyle.colorState.textButtonBgBorderColor
            onClicked: _self.forceUpdated()
        }
    }
}
