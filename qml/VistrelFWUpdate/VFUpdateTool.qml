import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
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
    // The objects of the run, the models and the page loader carry object
    // names, by which the tests find them in the item's tree.

    Component.onCompleted: SvMediaDevices.filterProductName = "SorvaneVistrel"

    SvCameraFirmwareOTAUpdate {
        id: _firmwareToolUpdate

        objectName: "firmwareToolUpdate"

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

        objectName: "tool"

        readonly property bool isValidUpdateFirmwareFile: String(_tool.updateFirmwareFile) !== ""
                                                          && SvCameraUpdateContext.urlExists(updateFirmwareFile)
        readonly property bool isValidResetFirmwareFile: String(_tool.resetFirmwareFile) !== ""
                                                         && SvCameraUpdateContext.urlExists(resetFirmwareFile)
        readonly property bool isUpToDate: deviceFirmwareVersion >= updateFirmwareVersion
        // The error code of the latest run that failed, for its fail page.
        property int lastErrorCode: SvCameraFirmwareUpdateTool.ErrorNone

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
            case SvCameraFirmwareUpdateTool.ErrorMultipleDevices:
            case SvCameraFirmwareUpdateTool.ErrorNotProven:
            case SvCameraFirmwareUpdateTool.ErrorDeviceBusy:
                lastErrorCode = errorCode;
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

        objectName: "firmwareListModel"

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

        objectName: "firmwareVersionModel"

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

            readonly property string pageTitle: _pageLoader.page ? _pageLoader.page.title : ""

            // Qt breaks Japanese, Chinese and Korean between any two letters,
            // which can leave one letter alone on the last line. Where such a
            // title has spaces, word joiners inside its words leave the spaces
            // as the only breaks; a word wider than the line still breaks.
            function wordsKeptWhole(title) {
                if (title.indexOf(" ") < 0 || !/[\u1100-\u11ff\u2e80-\u9fff\uac00-\ud7af\uf900-\ufaff\uff00-\uffef]/.test(title))
                    return title;
                return title.split(" ").map((word) => Array.from(word).join("\u2060")).join(" ");
            }

            objectName: "title"
            Layout.fillWidth: true
            // One line takes 30; a second line pushes the page down instead
            // of running into its top margin.
            Layout.preferredHeight: Math.max(30, implicitHeight)
            Layout.fillHeight: false
            visible: text !== ""
            font.pixelSize: VFUStyle.titleTextSize
            font.bold: true
            wrapMode: Text.Wrap
            color: VFUStyle.textColor
            text: wordsKeptWhole(pageTitle)
            horizontalAlignment: _pageLoader.page ? _pageLoader.page.titleAlignment : Text.AlignHCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: pageTitle
        }

        Loader {
            id: _pageLoader

            objectName: "pageLoader"
            property bool complete: false
            // Every page the loader shows is a VFUPage; the loader's item is
            // typed QObject (the `as` cast would do, but qmlcachegen of Qt 6.4
            // compiles it into C++ that does not build).
            readonly property VFUPage page: _pageLoader.item // qmllint disable type
            property bool firstPageShown: false

            // The page of each state, its inputs and where its signals lead;
            // a state without an entry shows no page. A page document is
            // compiled when its state is first shown, not with this one, so
            // the start builds the welcome page alone.
            readonly property var pages: ({
                "welcome": {
                    source: "page/WelcomePage.qml",
                    accepted: "deviceDetect"
                },
                "downloadFirmware": {
                    source: "page/FirmwareUpdatePage.qml",
                    inputs: () => ({ downloadProgress: Qt.binding(() => _firmwareToolUpdate.progress) })
                },
                "deviceDetect": {
                    source: "page/DeviceDetectedPage.qml",
                    updated: "update",
                    forceUpdated: "forceUpdate",
                    inputs: () => ({
                        cameraDevice: Qt.binding(() => _tool.cameraDevice),
                        isDeviceInDownloadMode: Qt.binding(() => _tool.isInDownloadMode),
                        isValidUpdateFirmwareFile: Qt.binding(() => _tool.isValidUpdateFirmwareFile),
                        isValidResetFirmwareFile: Qt.binding(() => _tool.isValidResetFirmwareFile),
                        isUpToDate: Qt.binding(() => _tool.isUpToDate),
                        firmwareVersion: Qt.binding(() => _firmwareVersionModel.getDeviceFirmwareVersion(
                                                        _tool.deviceProductionName, _tool.deviceFirmwareVersion)),
                        canDownloadFirmware: Qt.binding(() => _firmwareListModel.canDownloadFirmware(
                                                            _tool.deviceProductionName)),
                        isCameraBusy: Qt.binding(() => _tool.isCameraBusy),
                        updateTool: _firmwareToolUpdate,
                        isDownloadFirmwareFail: Qt.binding(() => _firmwareToolUpdate.isDownloadFail),
                        isUpToDateChecked: Qt.binding(() => _firmwareToolUpdate.isUpToDateChecked)
                    })
                },
                "update": {
                    source: "page/UpdatePage.qml",
                    inputs: () => ({ updateAction: VFUAppContext.ActionUpgrade, tool: _tool })
                },
                "forceUpdate": {
                    source: "page/ForceUpdatePage.qml",
                    accepted: "reset",
                    discarded: "deviceDetect",
                    inputs: () => ({ cameraDevice: Qt.binding(() => _tool.cameraDevice) })
                },
                "reset": {
                    source: "page/UpdatePage.qml",
                    inputs: () => ({ updateAction: VFUAppContext.ActionReset, tool: _tool })
                },
                "resetSuccess": {
                    source: "page/UpdateSuccessPage.qml",
                    discarded: "deviceDetect",
                    inputs: () => ({ updateAction: VFUAppContext.ActionReset })
                },
                "updateSuccess": {
                    source: "page/UpdateSuccessPage.qml",
                    discarded: "deviceDetect",
                    inputs: () => ({ updateAction: VFUAppContext.ActionUpgrade })
                },
                "updateFail": {
                    source: "page/UpdateFailPage.qml",
                    accepted: "update",
                    discarded: "deviceDetect",
                    inputs: () => ({ updateAction: VFUAppContext.ActionUpgrade,
                                     cameraDevice: Qt.binding(() => _tool.cameraDevice),
                                     errorCode: _tool.lastErrorCode,
                                     isDeviceInDownloadMode: Qt.binding(() => _tool.isInDownloadMode),
                                     isCameraBusy: Qt.binding(() => _tool.isCameraBusy) })
                },
                "resetFail": {
                    source: "page/UpdateFailPage.qml",
                    accepted: "reset",
                    discarded: "deviceDetect",
                    inputs: () => ({ updateAction: VFUAppContext.ActionReset,
                                     cameraDevice: Qt.binding(() => _tool.cameraDevice),
                                     errorCode: _tool.lastErrorCode,
                                     isDeviceInDownloadMode: Qt.binding(() => _tool.isInDownloadMode),
                                     isCameraBusy: Qt.binding(() => _tool.isCameraBusy) })
                }
            })

            function changeState(newState) {
                state = newState;
            }

            // A fresh page object for every state entered; the former one goes.
            function showPage() {
                const page = pages[state];
                if (!page) {
                    source = "";
                    return;
                }
                setSource(page.source, page.inputs ? page.inputs() : {});
            }

            // Where a page's signal leads from the current state.
            function follow(signalName) {
                const page = pages[state];
                const next = page ? page[signalName] : undefined;
                if (next === undefined)
                    return;
                // Update and Factory Reset: the next status is handled even
                // if it equals the last one.
                if (signalName === "updated" || signalName === "forceUpdated")
                    _firmwareToolUpdate.currentStatus = SvCameraFirmwareOTAUpdate.StatusUnknown;
                changeState(next);
            }

            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.bottomMargin: 30
            focus: true
            // The first page is built with the window, before its first
            // frame, so a start never shows an empty window; the later
            // pages are built in the background.
            asynchronous: firstPageShown
            state: "welcome"

            // The initial state reports itself changed while the loader is
            // being completed, before a page may be asked for: the first
            // page comes once the loader is complete.
            onStateChanged: if (complete) showPage()
            Component.onCompleted: {
                complete = true;
                showPage();
            }
            // One line per page shown: where a user's log says the flow went.
            // The start-up waits for the first page shown before it starts
            // the camera backend.
            onLoaded: {
                firstPageShown = true;
                SvCameraUpdateContext.notePageShown();
                console.info("[UI] page shown:", state);
            }

            Connections {
                target: _pageLoader.item
                ignoreUnknownSignals: true

                function onAccepted() { _pageLoader.follow("accepted"); }
                function onDiscarded() { _pageLoader.follow("discarded"); }
                function onUpdated() { _pageLoader.follow("updated"); }
                function onForceUpdated() { _pageLoader.follow("forceUpdated"); }
                function onCheckRequested() { _firmwareToolUpdate.startCheckUpdate(); }
            }
        }
    }
}
