import QtQuick
import QtTest
import SvMediaDevices 1.0
import VFUTestSupport 1.0
import "../helpers.js" as H

// The device page when the camera re-enumerates at the same node in one
// step (one list rebuild, two camera values that compare equal): what it
// offers follows the camera's new mode and version.
Item {
    id: _root

    width: 398
    height: 349

    TestCase {
        id: _case

        readonly property string anomaly: "Device anomaly detected, please reset the camera to factory settings first."

        name: "Reenumeration"
        when: windowShown

        // The tool item's parts (and the item in the window), by object name.
        function part(root, name) { return H.part(_case, root, name); }

        function initTestCase() {
            verify(TestSupport.camera(["status"]) === 0, "runs inside the camera sandbox");
            SvMediaDevices.filterProductName = "SorvaneVistrel";
        }

        function init() {
            TestSupport.clearFirmwareStore();
            H.setCameras(_case, TestSupport, SvMediaDevices, 0);
            TestSupport.camera(["clear"]);
        }

        function cleanup() {
            TestSupport.stopUpdateService();
            H.setCameras(_case, TestSupport, SvMediaDevices, 0);
        }

        function waitForPage(tool, state) {
            const loader = part(tool, "pageLoader");
            tryCompare(loader, "state", state, 15000);
            tryCompare(loader, "status", Loader.Ready);
            verify(loader.item);
            return loader.item;
        }

        function test_updateOffOnceInDownloadMode() {
            // The service offers 8241 (V1.7), newer than the camera's 8231.
            verify(TestSupport.startUpdateService({}, ["--factory-version", "8241", "--version-name", "1.0.0.7"]));
            H.setCameras(_case, TestSupport, SvMediaDevices, 1, ["--version", "8231"]);
            const component = Qt.createComponent("qrc:///qml/VistrelFWUpdate/VFUpdateTool.qml");
            compare(component.status, Component.Ready, component.errorString());
            const tool = createTemporaryObject(component, _root, { width: _root.width, height: _root.height });
            verify(tool);
            mouseClick(H.findButton(waitForPage(tool, "welcome"), "Start"));
            tryVerify(() => TestSupport.queryCount() === 1, 15000, "one query");
            tryCompare(part(tool, "tool"), "updateFirmwareVersion", 8241, 15000);
            const device = waitForPage(tool, "deviceDetect");
            tryCompare(H.findButton(device, "Update"), "enabled", true, 15000);
            const node = SvMediaDevices.filteredVideoInputs[0].id;

            // Straight into download mode at the same node.
            compare(TestSupport.camera(["reenumerate", "--download-mode"]), 0);
            tryCompare(part(tool, "tool"), "isInDownloadMode", 1, 15000);
            compare(SvMediaDevices.filteredVideoInputs.length, 1);
            compare(SvMediaDevices.filteredVideoInputs[0].id, node);
            tryCompare(device, "warningText", anomaly);
            compare(H.findButton(device, "Update").enabled, false);
            compare(H.findButton(device, "Factory Reset").enabled, true);

            // And back in normal mode with another version, still there.
            compare(TestSupport.camera(["reenumerate", "--version", "8235"]), 0);
            tryCompare(part(tool, "tool"), "isInDownloadMode", 0, 15000);
            tryCompare(part(tool, "tool"), "deviceFirmwareVersion", 8235, 15000);
            tryCompare(device, "firmwareVersion", "V1.4");
            compare(H.findButton(device, "Update").enabled, true);
        }
    }
}
