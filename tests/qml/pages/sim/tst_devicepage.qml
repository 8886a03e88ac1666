import QtQuick
import QtTest
import SvCameraFirmwareOTAUpdate 1.0
import SvCameraLibrary 1.0
import SvMediaDevices 1.0
import VFUTestSupport 1.0
import "qrc:///qml/VistrelFWUpdate/page"
import "../helpers.js" as H

// The device detected page against the real camera list, with simulated
// cameras plugged in and out.
Item {
    id: _root

    width: 400
    height: 295

    // The real update object; only the flow's check entry is counted here.
    SvCameraFirmwareOTAUpdate {
        id: _updateTool

        property int checks: 0

        function startCheckUpdate() {
            ++checks;
        }
    }

    Component {
        id: _spy

        SignalSpy {}
    }

    // The page with its camera bound as the tool item binds it.
    Component {
        id: _pageComponent

        DeviceDetectedPage {
            cameraDevice: SvMediaDevices.filteredVideoInputs.length > 0 ? SvMediaDevices.filteredVideoInputs[0] : undefined
            updateTool: _updateTool
            // The page asks for the check; the tool item connects the
            // request to its flow's check entry, as here.
            onCheckRequested: _updateTool.startCheckUpdate()
        }
    }

    TestCase {
        id: _case

        readonly property string unableToFind: "Unable to find the device. Please unplug and replug your camera and try again."
        readonly property string moreThanOne: "More than one device detected. Please make sure only one device is plugged in."
        readonly property string networkIssue: "Unable to check for the latest version due to network issues."
        readonly property string available: "Updates are available."
        readonly property string upToDate: "This version is up to date."
        readonly property string anomaly: "Device anomaly detected, please reset the camera to factory settings first."
        readonly property string noVendorLibrary: "The camera vendor's library is not installed: updating and resetting the camera are unavailable."
        readonly property string busy: "Another program is updating the camera. Please wait until it has finished."

        name: "DeviceDetectedPage"
        when: windowShown

        function initTestCase() {
            verify(TestSupport.camera(["status"]) === 0, "runs inside the camera sandbox");
            SvMediaDevices.filterProductName = "SorvaneVistrel";
        }

        function init() {
            failOnWarning(/.?/);
            _updateTool.checks = 0;
        }

        function cleanupTestCase() {
            setCameras(0);
        }

        // Plugs or unplugs simulated cameras 0..n-1 until n are listed.
        function setCameras(n, extra) {
            H.setCameras(_case, TestSupport, SvMediaDevices, n, extra);
        }

        function createPage(properties) {
            const page = createTemporaryObject(_pageComponent, _root, properties);
            verify(page);
            return page;
        }

        function valueOf(page, label) {
            // The value text sits in the row after its label.
            const labelItem = H.findText(page, label);
            verify(labelItem, "label " + label);
            const row = labelItem.parent;
            return row.children[1].text;
        }

        function test_warningsAndButtons_data() {
            // Rows grouped by camera count, so the cameras change rarely.
            return [
                { tag: "no camera", cameras: 0, properties: {},
                  warning: unableToFind, update: false, reset: false },
                // A flash needs exactly one camera: Update too.
                { tag: "no camera, with a newer file", cameras: 0,
                  properties: { isValidUpdateFirmwareFile: true, isValidResetFirmwareFile: true, firmwareVersion: "V1.2" },
                  warning: unableToFind, update: false, reset: false },
                { tag: "no camera, no vendor library", cameras: 0,
                  properties: { isVendorLibraryInstalled: false, isValidUpdateFirmwareFile: true },
                  warning: noVendorLibrary, update: false, reset: false },
                { tag: "no vendor library wins over an available update", cameras: 1,
                  properties: { isVendorLibraryInstalled: false, isValidUpdateFirmwareFile: true,
                                isValidResetFirmwareFile: true },
                  warning: noVendorLibrary, update: false, reset: false },
                { tag: "no vendor library wins over download mode", cameras: 1,
                  properties: { isVendorLibraryInstalled: false, isDeviceInDownloadMode: true,
                                isValidResetFirmwareFile: true, isDownloadFirmwareFail: true },
                  warning: noVendorLibrary, update: false, reset: false },
                { tag: "one camera, nothing known", cameras: 1, properties: { firmwareVersion: "V1.2" },
                  warning: "", update: false, reset: false },
                { tag: "failed check wins over up to date", cameras: 1,
                  properties: { isDownloadFirmwareFail: true, isUpToDate: true, isValidResetFirmwareFile: true },
                  warning: networkIssue, update: false, reset: true },
                { tag: "failed check wins over an available update", cameras: 1,
                  properties: { isDownloadFirmwareFail: true, isValidUpdateFirmwareFile: true },
                  warning: networkIssue, update: true, reset: false },
                { tag: "update available", cameras: 1,
                  properties: { isValidUpdateFirmwareFile: true, isValidResetFirmwareFile: true },
                  warning: available, update: true, reset: true },
                { tag: "up to date", cameras: 1,
                  properties: { isValidUpdateFirmwareFile: true, isUpToDate: true },
                  warning: upToDate, update: false, reset: false },
                { tag: "up to date wins over download mode", cameras: 1,
                  properties: { isUpToDate: true, isDeviceInDownloadMode: true, isValidResetFirmwareFile: true },
                  warning: upToDate, update: false, reset: true },
                { tag: "download mode with a newer file", cameras: 1,
                  properties: { isValidUpdateFirmwareFile: true, isDeviceInDownloadMode: true, isValidResetFirmwareFile: true },
                  warning: anomaly, update: false, reset: true },
                // Another program is flashing: nothing here may touch the camera.
                { tag: "another program updates the camera", cameras: 1,
                  properties: { isCameraBusy: true, isValidUpdateFirmwareFile: true, isValidResetFirmwareFile: true },
                  warning: busy, update: false, reset: false },
                { tag: "two cameras win over everything", cameras: 2,
                  properties: { isDownloadFirmwareFail: true, isValidUpdateFirmwareFile: true,
                                isValidResetFirmwareFile: true, firmwareVersion: "V1.2" },
                  warning: moreThanOne, update: false, reset: false },
            ];
        }

        function test_warningsAndButtons(data) {
            setCameras(data.cameras);
            const page = createPage(Object.assign({ canDownloadFirmware: false }, data.properties));
            compare(page.warningText, data.warning);
            if (data.warning !== "")
                verify(H.findText(page, data.warning), "warning shown");
            compare(H.findButton(page, "Update").enabled, data.update, "Update");
            compare(H.findButton(page, "Factory Reset").enabled, data.reset, "Factory Reset");
            // Device and Firmware show only for exactly one camera.
            compare(valueOf(page, "Device"), data.cameras === 1 ? "Vistrel Camera" : "");
            compare(valueOf(page, "Firmware"), data.cameras === 1 ? (data.properties.firmwareVersion || "") : "");
        }

        // The test program links the stand-in, which the loader finds.
        function test_vendorLibraryFound() {
            compare(SvCameraLibrary.isAvailable, true);
            compare(createPage({}).isVendorLibraryInstalled, true);
        }

        function test_keyboard() {
            setCameras(1);
            const page = createPage({ isValidUpdateFirmwareFile: true, isValidResetFirmwareFile: true });
            page.forceActiveFocus();
            const update = H.findButton(page, "Update");
            const reset = H.findButton(page, "Factory Reset");
            tryCompare(update, "activeFocus", true);
            const updated = createTemporaryObject(_spy, _root, { target: page, signalName: "updated" });
            const forced = createTemporaryObject(_spy, _root, { target: page, signalName: "forceUpdated" });
            keyClick(Qt.Key_Return);
            compare(updated.count, 1);
            keyClick(Qt.Key_Tab);
            compare(reset.activeFocus, true);
            keyClick(Qt.Key_Space);
            compare(forced.count, 1);
            compare(updated.count, 1);
        }

        function test_automaticCheck_data() {
            const need = { isValidUpdateFirmwareFile: false, canDownloadFirmware: true };
            return [
                { tag: "shown with one camera", cameras: 1, then: 1, properties: need, checks: 1 },
                { tag: "a usable update file", cameras: 1, then: 1,
                  properties: { isValidUpdateFirmwareFile: true, canDownloadFirmware: true }, checks: 0 },
                { tag: "downloads not allowed", cameras: 1, then: 1,
                  properties: { canDownloadFirmware: false }, checks: 0 },
                { tag: "last check failed", cameras: 1, then: 1,
                  properties: Object.assign({ isDownloadFirmwareFail: true }, need), checks: 0 },
                { tag: "last check was up to date", cameras: 1, then: 1,
                  properties: Object.assign({ isUpToDateChecked: true }, need), checks: 0 },
                { tag: "no vendor library", cameras: 1, then: 1,
                  properties: Object.assign({ isVendorLibraryInstalled: false }, need), checks: 0 },
                { tag: "shown with two cameras", cameras: 2, then: 2, properties: need, checks: 0 },
                { tag: "two cameras turn to one", cameras: 2, then: 1, properties: need, checks: 1 },
                { tag: "shown with none", cameras: 0, then: 0, properties: need, checks: 0 },
                { tag: "none turns to one", cameras: 0, then: 1, properties: need, checks: 1 },
                // The camera's name, which tells whether its firmware may be
                // downloaded, is read after the camera appeared.
                { tag: "downloads allowed once the camera is known", cameras: 1, then: 1,
                  properties: { isValidUpdateFirmwareFile: false, canDownloadFirmware: false },
                  later: { canDownloadFirmware: true }, checks: 1 },
            ];
        }

        function test_automaticCheck(data) {
            setCameras(data.cameras);
            const page = createPage(data.properties);
            setCameras(data.then);
            if (data.later) {
                wait(50);
                for (const name in data.later)
                    page[name] = data.later[name];
            }
            if (data.checks > 0)
                tryCompare(_updateTool, "checks", data.checks);
            // The check is decided on the next turn of the event loop; give
            // it several, then make sure no (further) check came.
            wait(100);
            compare(_updateTool.checks, data.checks);
            verify(page);
        }
    }
}
