import QtQuick
import QtTest
import SvCameraFirmwareOTAUpdate 1.0
import SvCameraFirmwareUpdateTool 1.0
import SvMediaDevices 1.0
import VFUTestSupport 1.0
import "../helpers.js" as H

// The page flow of the tool item, driven by the real objects: simulated
// cameras, the local update service, real downloads and flashing runs.
Item {
    id: _root

    width: 398
    height: 349

    TestCase {
        id: _case

        // The service offers version code 8241, shown as V1.7.
        // Page states the current test's tool item went through.
        property var history: []
        readonly property var serviceArguments: ["--factory-version", "8241", "--version-name", "1.0.0.7"]

        name: "Flow"
        when: windowShown

        // The tool item's parts (and the item in the window), by object name.
        function part(root, name) { return H.part(_case, root, name); }

        function initTestCase() {
            verify(TestSupport.camera(["status"]) === 0, "runs inside the camera sandbox");
            // The tool item sets it too; the tests count cameras before it exists.
            SvMediaDevices.filterProductName = "SorvaneVistrel";
        }

        function init() {
            TestSupport.clearFirmwareStore();
            setCameras(0);
            // Drops injected faults; fails harmlessly for a camera never plugged in.
            TestSupport.camera(["clear"]);
        }

        function cleanup() {
            TestSupport.stopUpdateService();
        }

        // Cameras plug in with version 8231 (shown as V1.2) unless told otherwise.
        function setCameras(n, extra) {
            H.setCameras(_case, TestSupport, SvMediaDevices, n, ["--version", "8231"].concat(extra || []));
        }

        // The tool item, with the page states it passes through in `history`.
        function createTool() {
            const component = Qt.createComponent("qrc:///qml/VistrelFWUpdate/VFUpdateTool.qml");
            compare(component.status, Component.Ready, component.errorString());
            const tool = createTemporaryObject(component, _root, { width: _root.width, height: _root.height });
            verify(tool);
            const loader = part(tool, "pageLoader");
            const history = [loader.state];
            _case.history = history;
            loader.stateChanged.connect(() => history.push(loader.state));
            return tool;
        }

        // Start, then the automatic check: the checking page comes and goes.
        function startAndCheck(tool, queries) {
            startToDevicePage(tool);
            tryVerify(() => TestSupport.queryCount() === queries, 15000, "queries: " + queries);
            const device = waitForPage(tool, "deviceDetect");
            compare(_case.history.slice(0, 4), ["welcome", "deviceDetect", "downloadFirmware", "deviceDetect"]);
            return device;
        }

        function waitForPage(tool, state, timeout) {
            const loader = part(tool, "pageLoader");
            tryCompare(loader, "state", state, timeout || 15000);
            tryCompare(loader, "status", Loader.Ready);
            verify(loader.item);
            return loader.item;
        }

        function click(page, text) {
            const button = H.findButton(page, text);
            verify(button, "button " + text);
            tryCompare(button, "enabled", true);
            mouseClick(button);
        }

        function startToDevicePage(tool) {
            click(waitForPage(tool, "welcome"), "Start");
        }

        function test_checkDownloadUpdateAndSuccess() {
            // A slow transfer keeps the checking page up while it reports.
            verify(TestSupport.startUpdateService({ download: { mode: "slow", rate: 60000 } }, serviceArguments));
            setCameras(1);
            const tool = createTool();
            startToDevicePage(tool);
            // One camera, no stored file: the check starts by itself and the
            // offered file is downloaded while the checking page shows.
            const checking = waitForPage(tool, "downloadFirmware");
            compare(checking.title, "Checking for available updates");
            tryVerify(() => checking.downloadProgress > 0, 15000, "download progress reaches the page");
            let device = waitForPage(tool, "deviceDetect");
            compare(TestSupport.firmwareStore(), ["vistrel_1.0.0.7.bin"]);
            compare(part(tool, "tool").updateFirmwareVersion, 8241);
            compare(part(tool, "tool").deviceFirmwareVersion, 8231);
            compare(device.firmwareVersion, "V1.2");
            compare(device.warningText, "Updates are available.");
            click(device, "Update");
            compare(part(tool, "pageLoader").state, "update");
            compare(tool.isBusy, true);
            const updating = waitForPage(tool, "update");
            compare(updating.title, "Updating...");
            // The bar follows the tool's percentage.
            const bar = H.findNamed(updating, "progressBar");
            tryVerify(() => part(tool, "tool").progress >= 50 && part(tool, "tool").progress < 100, 15000);
            compare(bar.value, part(tool, "tool").progress / 100.0);
            const success = waitForPage(tool, "updateSuccess", 30000);
            compare(success.title, "Update Successfully");
            click(success, "Close");
            device = waitForPage(tool, "deviceDetect");
            // The camera comes back with the new firmware.
            tryCompare(device, "firmwareVersion", "V1.7", 15000);
            compare(device.warningText, "This version is up to date.");
            compare(H.findButton(device, "Update").enabled, false);
            compare(TestSupport.queryCount(), 1);
        }

        function test_upToDateWithoutStoredFileChecksOnce() {
            verify(TestSupport.startUpdateService({ result_code: 1 }));
            setCameras(1);
            const tool = createTool();
            let device = startAndCheck(tool, 1);
            compare(part(tool, "tool").isValidUpdateFirmwareFile, false);
            // No stored file keeps the update file invalid; the page must not
            // start the next check by itself.
            wait(500);
            compare(part(tool, "pageLoader").state, "deviceDetect");
            compare(TestSupport.queryCount(), 1);
            compare(device.warningText, "This version is up to date.");
            // A change of the camera list lifts the hold: the next camera is checked.
            setCameras(0);
            setCameras(1);
            tryVerify(() => TestSupport.queryCount() === 2, 15000);
            waitForPage(tool, "deviceDetect");
            compare(_case.history.slice(4), ["downloadFirmware", "deviceDetect"]);
        }

        function test_upToDateTakesTheStoredFileForTheRun() {
            // A file from an earlier run: the factory image (8233) under a stored name.
            verify(TestSupport.storeFirmware(":/file/Vistrel_upgrade_firmware.bin", "vistrel_1.0.0.3.bin"));
            verify(TestSupport.startUpdateService({ result_code: 1 }));
            setCameras(1);
            const tool = createTool();
            const device = startAndCheck(tool, 1);
            const stored = String(part(tool, "tool").updateFirmwareFile);
            verify(stored.startsWith("file:") && stored.endsWith("/vistrel_1.0.0.3.bin"), stored);
            compare(part(tool, "tool").isValidUpdateFirmwareFile, true);
            compare(part(tool, "tool").updateFirmwareVersion, 8233);
            compare(device.warningText, "Updates are available.");
            // The camera list changes; the file stays, and no check is needed.
            setCameras(0);
            setCameras(1);
            tryVerify(() => String(part(tool, "tool").cameraDevice.id) !== "", 10000, "the tool has the camera again");
            compare(String(part(tool, "tool").updateFirmwareFile), stored);
            wait(300);
            compare(part(tool, "pageLoader").state, "deviceDetect");
            compare(TestSupport.queryCount(), 1);
            compare(part(tool, "pageLoader").item.warningText, "Updates are available.");
        }

        function test_unreachableServiceShowsTheNetworkMessage() {
            verify(TestSupport.startUpdateService({}));
            TestSupport.stopUpdateService();
            setCameras(1);
            const tool = createTool();
            startToDevicePage(tool);
            const device = waitForPage(tool, "deviceDetect");
            tryCompare(part(tool, "firmwareToolUpdate"), "isDownloadFail", true, 15000);
            compare(part(tool, "firmwareToolUpdate").currentStatus, SvCameraFirmwareOTAUpdate.StatusNetworkError);
            waitForPage(tool, "deviceDetect");
            compare(part(tool, "pageLoader").item.warningText, "Unable to check for the latest version due to network issues.");
            wait(300);
            compare(part(tool, "pageLoader").state, "deviceDetect", "no new check after a failed one");
        }

        function test_factoryResetFromDownloadMode() {
            verify(TestSupport.startUpdateService({}, serviceArguments));
            setCameras(1, ["--download-mode"]);
            const tool = createTool();
            startToDevicePage(tool);
            // The check runs first (no stored file), then the page offers
            // only the reset for a camera in download mode.
            let device = waitForPage(tool, "deviceDetect");
            tryCompare(part(tool, "tool"), "isValidUpdateFirmwareFile", true, 15000);
            device = waitForPage(tool, "deviceDetect");
            compare(part(tool, "tool").isInDownloadMode, 1);
            compare(device.warningText, "Device anomaly detected, please reset the camera to factory settings first.");
            compare(H.findButton(device, "Update").enabled, false);
            click(device, "Factory Reset");
            const confirm = waitForPage(tool, "forceUpdate");
            compare(confirm.title, "Factory Reset");
            click(confirm, "Reset");
            const resetting = waitForPage(tool, "reset");
            compare(resetting.title, "Resetting...");
            compare(tool.isBusy, true);
            const success = waitForPage(tool, "resetSuccess", 30000);
            compare(success.title, "Reset Successfully");
            click(success, "Close");
            device = waitForPage(tool, "deviceDetect");
            // Back in normal mode with the factory image's version (8233).
            tryCompare(part(tool, "tool"), "isInDownloadMode", 0, 15000);
            tryCompare(device, "firmwareVersion", "V1.3", 15000);
            compare(device.warningText, "Updates are available.");
        }

        function test_cancelTheFactoryReset() {
            verify(TestSupport.startUpdateService({ result_code: 1 }));
            setCameras(1);
            const tool = createTool();
            const device = startAndCheck(tool, 1);
            click(device, "Factory Reset");
            click(waitForPage(tool, "forceUpdate"), "Cancel");
            waitForPage(tool, "deviceDetect");
            compare(TestSupport.queryCount(), 1);
        }

        // A keyboard user on the device page: Tab to Factory Reset, then
        // Return twice in quick succession. The second Return lands on the
        // confirmation page, which must take it as Cancel.
        function test_keyboardFactoryResetNeedsADeliberateChoice() {
            verify(TestSupport.storeFirmware(":/file/Vistrel_upgrade_firmware.bin", "vistrel_1.0.0.3.bin"));
            verify(TestSupport.startUpdateService({ result_code: 1 }));
            setCameras(1);
            const tool = createTool();
            tool.forceActiveFocus();
            const device = startAndCheck(tool, 1);
            const update = H.findButton(device, "Update");
            tryCompare(update, "activeFocus", true);
            keyClick(Qt.Key_Tab);
            const reset = H.findButton(device, "Factory Reset");
            verify(reset.activeFocus, "Tab reaches Factory Reset");
            keyClick(Qt.Key_Return);
            wait(150);
            keyClick(Qt.Key_Return);
            waitForPage(tool, "deviceDetect");
            wait(300);
            compare(_case.history.slice(4), ["forceUpdate", "deviceDetect"]);
            compare(part(tool, "pageLoader").state, "deviceDetect");
            verify(TestSupport.cameraStatus().includes("version 8231"), TestSupport.cameraStatus());
        }

        function test_unplugDuringTheUpdateThenRetry() {
            verify(TestSupport.startUpdateService({}, serviceArguments));
            setCameras(1);
            const tool = createTool();
            let device = startAndCheck(tool, 1);
            tryCompare(part(tool, "tool"), "isValidUpdateFirmwareFile", true, 15000);
            compare(device.warningText, "Updates are available.");
            compare(TestSupport.camera(["fail", "unplug", "30%"]), 0);
            const finished = createTemporaryObject(_spy, _root, { target: part(tool, "tool"), signalName: "updateFinished" });
            click(device, "Update");
            const fail = waitForPage(tool, "updateFail", 30000);
            // Whichever comes first: the camera list losing the camera, or the
            // library's failed write.
            verify([SvCameraFirmwareUpdateTool.ErrorDevieseMissing, SvCameraFirmwareUpdateTool.ErrorUpdateFail]
                   .includes(finished.signalArguments[0][0]), "error " + finished.signalArguments[0][0]);
            compare(fail.title, "Update Failed");
            tryVerify(() => SvMediaDevices.filteredVideoInputs.length === 0, 10000);
            compare(H.findButton(fail, "Retry").enabled, false);
            // Replugged, the camera can be updated again.
            compare(TestSupport.camera(["clear"]), 0);
            setCameras(1);
            click(fail, "Retry");
            waitForPage(tool, "update");
            waitForPage(tool, "updateSuccess", 30000);
        }

        // A write that fails leaves the camera in download mode: the fail
        // page's Retry would flash the update image onto it, which only the
        // factory reset may do.
        function test_failedWriteLeavesNoRetryInDownloadMode() {
            verify(TestSupport.startUpdateService({}, serviceArguments));
            setCameras(1);
            const tool = createTool();
            const device = startAndCheck(tool, 1);
            tryCompare(part(tool, "tool"), "isValidUpdateFirmwareFile", true, 15000);
            compare(TestSupport.camera(["fail", "write", "40%"]), 0);
            click(device, "Update");
            const fail = waitForPage(tool, "updateFail", 30000);
            tryCompare(part(tool, "tool"), "isInDownloadMode", 1, 15000);
            compare(H.findButton(fail, "Retry").enabled, false);
            compare(fail.messageText, "Device anomaly detected, please reset the camera to factory settings first.");
            verify(TestSupport.cameraStatus().includes("version 8231"), TestSupport.cameraStatus());
        }

        // A second camera of the product plugged in during the update: the
        // library opens by ids, so the result cannot be told either way.
        function test_secondCameraDuringTheUpdate() {
            verify(TestSupport.startUpdateService({}, serviceArguments));
            setCameras(1);
            const tool = createTool();
            const device = startAndCheck(tool, 1);
            tryCompare(part(tool, "tool"), "isValidUpdateFirmwareFile", true, 15000);
            const finished = createTemporaryObject(_spy, _root, { target: part(tool, "tool"), signalName: "updateFinished" });
            click(device, "Update");
            waitForPage(tool, "update");
            setCameras(2);
            const fail = waitForPage(tool, "updateFail", 30000);
            compare(finished.count, 1);
            compare(finished.signalArguments[0][0], SvCameraFirmwareUpdateTool.ErrorNotProven);
            compare(fail.messageText, "Another camera was plugged in, so the result of the update cannot be confirmed. Please unplug the other camera and check this camera's version.");
            // Two cameras: neither Retry here nor Update on the device page.
            compare(H.findButton(fail, "Retry").enabled, false);
            click(fail, "Close");
            const again = waitForPage(tool, "deviceDetect");
            // Once the flashed camera is back beside the other one.
            tryVerify(() => SvMediaDevices.filteredVideoInputs.length === 2, 15000);
            compare(again.warningText, "More than one device detected. Please make sure only one device is plugged in.");
            compare(H.findButton(again, "Update").enabled, false);
        }
    }

    Component {
        id: _spy

        SignalSpy {}
    }
}
