import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtMultimedia
import SvCameraFirmwareOTAUpdate 1.0
import SvCameraFirmwareUpdateTool 1.0
import SvCameraUpdateContext 1.0
import SvMediaDevices 1.0
import "page"

// The tool item: owns the online-update object and the flashing tool for the
// whole run, and drives the page sequence through the loader's state.
FocusScope {
    id: _self

    // A flashing run is on screen: nothing may leave it but its result.
    readonly property bool isBusy: _pageLoader.state === "update" || _pageLoader.state === "reset"
    // For the tests and the end-to-end hooks: the loader with the page
    // state, and the two objects of the run.
    readonly property alias pageLoader: _pageLoader
    readonly property alias firmwareToolUpdate: _firmwareToolUpdate
    readonly property alias tool: _tool
    readonly property alias firmwareListModel: _firmwareListModel
    readonly property alias firmwareVersionModel: _firmwareVersionModel

    Component.onCompleted: SvMediaDevices.filterProductName = "SorvaneVistrel"

    SvCameraFirmwareOTAUpdate {
        id: _firmwareToolUpdate

        // The last status the flow has handled.
        property int currentStatus: SvCameraFirmwareOTAUpdate.StatusUnknown
        // A check of this run ended up to date. Without a stored file the
        // update file stays invalid, so the device page would start the next
        // check at once, forever; this holds the automatic check back until
        // the camera list changes.
        property bool isUpToDateChecked: false
        readonly property bool isDownloadFail: (currentStatus === SvCameraFirmwareOTAUpdate.StatusNetworkError
                                                || currentStatus === SvCameraFirmwareOTAUpdate.StatusOtherError)
                                               && state === SvCameraFirmwareOTAUpdate.StateFailed

        function checkUpdateStatus() {
            if (status === currentStatus)
                return;
            currentStatus = status;
            switch (status) {
            case SvCameraFirmwareOTAUpdate.StatusNewVersionAvailable:
                startDownload();
                break;
            case SvCameraFirmwareOTAUpdate.StatusUpToDate:
            case SvCameraFirmwareOTAUpdate.StatusNewVersionDownloaded:
                if (status === SvCameraFirmwareOTAUpdate.StatusUpToDate)
                    isUpToDateChecked = true;
                checkDownloadfile();
                // Replaces the lookup binding for the rest of the run.
                _tool.updateFirmwareFile = SvCameraUpdateContext.urlFolderResolved(
                            SvCameraUpdateContext.productionFirmwareResourceFolder(), downloadFile);
                _pageLoader.changeState("deviceDetect");
                break;
            case SvCameraFirmwareOTAUpdate.StatusNetworkError:
            case SvCameraFirmwareOTAUpdate.StatusOtherError:
                _pageLoader.changeState("deviceDetect");
                break;
            default:
                break;
            }
        }

        function startCheckUpdate() {
            _pageLoader.changeState("downloadFirmware");
            checkDownloadfile();
            currentStatus = SvCameraFirmwareOTAUpdate.StatusUnknown;
            checkUpdate();
        }

        onStateChanged: checkUpdateStatus()
    }

    SvCameraFirmwareUpdateTool {
        id: _tool

        readonly property bool isValidUpdateFirmwareFile: updateFirmwareFile.toString() !== ""
                                                          && SvCameraUpdateContext.urlExists(updateFirmwareFile)
        readonly property bool isValidResetFirmwareFile: resetFirmwareFile.toString() !== ""
                                                         && SvCameraUpdateContext.urlExists(resetFirmwareFile)
        readonly property bool isUpToDate: deviceFirmwareVersion >= updateFirmwareVersion

        updateFirmwareFile: _firmwareListModel.getFirmwareFile(deviceProductionName, VFUAppContext.ActionUpgrade)
        resetFirmwareFile: _firmwareListModel.getFirmwareFile(deviceProductionName, VFUAppContext.ActionReset)
        // Undefined resets the tool's camera.
        cameraDevice: SvMediaDevices.filteredVideoInputs.length > 0 ? SvMediaDevices.filteredVideoInputs[0] : undefined

        onCameraDeviceChanged: _firmwareToolUpdate.isUpToDateChecked = false
        onUpdateFinished: (errorCode, message) => {
            _firmwareToolUpdate.currentStatus = SvCameraFirmwareOTAUpdate.StatusUnknown;
            const from = _pageLoader.state;
            let next = from;
            switch (errorCode) {
            case SvCameraFirmwareUpdateTool.ErrorNone:
                if (from === "update")
                    next = "updateSuccess";
                else if (from === "reset")
                    next = "resetSuccess";
                break;
            case SvCameraFirmwareUpdateTool.ErrorDeviceNotFound:
            case SvCameraFirmwareUpdateTool.ErrorUpdateFail:
            case SvCameraFirmwareUpdateTool.ErrorDevieseMissing:
                if (from === "update")
                    next = "updateFail";
                else if (from === "reset")
                    next = "resetFail";
                break;
            default:
                break;
            }
            _pageLoader.changeState(next);
        }
    }

    // A second camera (or one less) changes the list without changing the
    // first camera, which is the tool's.
    Connections {
        target: SvMediaDevices

        property int lastCount: 0

        function onFilteredVideoInputsChanged() {
            const count = SvMediaDevices.filteredVideoInputs.length;
            if (count !== lastCount)
                _firmwareToolUpdate.isUpToDateChecked = false;
            lastCount = count;
        }
    }

    ListModel {
        id: _firmwareListModel

        ListElement {
            deviceProductionName: "SorvaneVistrel"
            canDownload: true
            updateFirmwareFile: ""
            resetFirmwareFile: "qrc:///file/Vistrel_upgrade_firmware.bin"
        }

        function find(productName) {
            for (let i = 0; i < count; ++i) {
                const element = get(i);
                if (element.deviceProductionName === productName)
                    return element;
            }
            return null;
        }

        function getFirmwareFile(productName, updateAction) {
            const element = find(productName);
            if (!element)
                return "";
            const file = updateAction === VFUAppContext.ActionUpgrade ? element.updateFirmwareFile
                                                                      : element.resetFirmwareFile;
            return file === "" ? "" : Qt.resolvedUrl(file);
        }

        function canDownloadFirmware(productName) {
            const element = find(productName);
            return element ? element.canDownload : false;
        }
    }

    ListModel {
        id: _firmwareVersionModel

        ListElement {
            deviceProductionName: "SorvaneVistrel"
            baseVersionCode: 8227
        }

        function getDeviceFirmwareVersion(productName, versionCode) {
            for (let i = 0; i < count; ++i) {
                const element = get(i);
                if (element.deviceProductionName === productName && element.baseVersionCode <= versionCode)
                    return "V1." + (versionCode - element.baseVersionCode) / 2;
            }
            return "";
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 40
        anchors.rightMargin: 40
        spacing: 0

        Text {
            id: _title

            objectName: "title"
            Layout.fillWidth: true
            Layout.preferredHeight: 30
            Layout.fillHeight: false
            visible: text !== ""
            font.pixelSize: VFUStyle.titleTextSize
            font.bold: true
            wrapMode: Text.Wrap
            color: VFUStyle.textColor
            text: _pageLoader.item ? _pageLoader.item.title : ""
            horizontalAlignment: _pageLoader.item ? _pageLoader.item.titleAlignment : Text.AlignHCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Loader {
            id: _pageLoader

            // Page of each state; a state without an entry shows no page.
            readonly property var pages: ({
                "welcome": _welcomePage,
                "downloadFirmware": _firmwareUpdatePage,
                "deviceDetect": _deviceDetectedPage,
                "update": _updatePage,
                "forceUpdate": _forceUpdatePage,
                "reset": _resetPage,
                "resetSuccess": _resetSuccessPage,
                "updateSuccess": _updateSuccessPage,
                "updateFail": _updateFailPage,
                "resetFail": _resetFailPage
            })

            function changeState(newState) {
                state = newState;
            }

            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.bottomMargin: 30
            focus: true
            asynchronous: true
            state: "welcome"
            sourceComponent: pages[state] || null

            // One line per page shown: where a user's log says the flow went.
            onLoaded: console.info("[UI] page shown:", state)
        }
    }

    Component {
        id: _welcomePage

        WelcomePage {
            onAccepted: _pageLoader.changeState("deviceDetect")
        }
    }

    Component {
        id: _firmwareUpdatePage

        FirmwareUpdatePage {
            downloadProgress: _firmwareToolUpdate.progress
        }
    }

    Component {
        id: _deviceDetectedPage

        DeviceDetectedPage {
            cameraDevice: _tool.cameraDevice
            isDeviceInDownloadMode: _tool.isInDownloadMode
            isValidUpdateFirmwareFile: _tool.isValidUpdateFirmwareFile
            isValidResetFirmwareFile: _tool.isValidResetFirmwareFile
            isUpToDate: _tool.isUpToDate
            firmwareVersion: _firmwareVersionModel.getDeviceFirmwareVersion(_tool.deviceProductionName,
                                                                            _tool.deviceFirmwareVersion)
            canDownloadFirmware: _firmwareListModel.canDownloadFirmware(_tool.deviceProductionName)
            updateTool: _firmwareToolUpdate
            isDownloadFirmwareFail: _firmwareToolUpdate.isDownloadFail
            isUpToDateChecked: _firmwareToolUpdate.isUpToDateChecked

            onUpdated: {
                _firmwareToolUpdate.currentStatus = SvCameraFirmwareOTAUpdate.StatusUnknown;
                _pageLoader.changeState("update");
            }
            onForceUpdated: {
                _firmwareToolUpdate.currentStatus = SvCameraFirmwareOTAUpdate.StatusUnknown;
                _pageLoader.changeState("forceUpdate");
            }
        }
    }

    Component {
        id: _updatePage

        UpdatePage {
            updateAction: VFUAppContext.ActionUpgrade
            tool: _tool
        }
    }

    Component {
        id: _forceUpdatePage

        ForceUpdatePage {
            cameraDevice: _tool.cameraDevice
            onAccepted: _pageLoader.changeState("reset")
            onDiscarded: _pageLoader.changeState("deviceDetect")
        }
    }

    Component {
        id: _resetPage

        UpdatePage {
            updateAction: VFUAppContext.ActionReset
            tool: _tool
        }
    }

    Component {
        id: _resetSuccessPage

        UpdateSuccessPage {
            updateAction: VFUAppContext.ActionReset
            onDiscarded: _pageLoader.changeState("deviceDetect")
        }
    }

    Component {
        id: _updateSuccessPage

        UpdateSuccessPage {
            updateAction: VFUAppContext.ActionUpgrade
            onDiscarded: _pageLoader.changeState("deviceDetect")
        }
    }

    Component {
        id: _updateFailPage

        UpdateFailPage {
            updateAction: VFUAppContext.ActionUpgrade
            cameraDevice: _tool.cameraDevice
            onAccepted: _pageLoader.changeState("update")
            onDiscarded: _pageLoader.changeState("deviceDetect")
        }
    }

    Component {
        id: _resetFailPage

        UpdateFailPage {
            updateAction: VFUAppContext.ActionReset
            cameraDevice: _tool.cameraDevice
            onAccepted: _pageLoader.changeState("reset")
            onDiscarded: _pageLoader.changeState("deviceDetect")
        }
    }
}
