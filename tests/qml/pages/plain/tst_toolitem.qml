import QtQuick
import QtTest
import SvCameraFirmwareOTAUpdate 1.0
import SvCameraFirmwareUpdateTool 1.0
import SvMediaDevices 1.0
import VFUTestSupport 1.0
import "../helpers.js" as H

// The tool item without a camera: its lookups, its start and the page
// states that need no camera.
Item {
    id: _root

    width: 398
    height: 349

    TestCase {
        id: _case

        name: "ToolItem"
        when: windowShown

        // The tool item's parts (and the item in the window), by object name.
        function part(root, name) { return H.part(_case, root, name); }

        function init() {
            failOnWarning(/.?/);
        }

        function createTool() {
            const component = Qt.createComponent("qrc:///qml/VistrelFWUpdate/VFUpdateTool.qml");
            compare(component.status, Component.Ready, component.errorString());
            const tool = createTemporaryObject(component, _root, { width: _root.width, height: _root.height });
            verify(tool);
            return tool;
        }

        function waitForPage(tool, state) {
            const loader = part(tool, "pageLoader");
            tryCompare(loader, "state", state);
            tryCompare(loader, "status", Loader.Ready);
            verify(loader.item);
            return loader.item;
        }

        function test_firmwareFileLookup_data() {
            return [
                { tag: "update file of the product", product: "SorvaneVistrel", action: 0, file: "" },
                { tag: "factory image of the product", product: "SorvaneVistrel", action: 1,
                  file: "qrc:///file/Vistrel_upgrade_firmware.bin" },
                { tag: "another product", product: "OtherCamera", action: 1, file: "" },
                { tag: "names compare strictly", product: "sorvanevistrel", action: 1, file: "" },
                { tag: "no product", product: "", action: 1, file: "" },
            ];
        }

        function test_firmwareFileLookup(data) {
            const tool = createTool();
            compare(String(part(tool, "firmwareListModel").getFirmwareFile(data.product, data.action)), data.file);
        }

        function test_downloadPermission_data() {
            return [
                { tag: "the product", product: "SorvaneVistrel", allowed: true },
                { tag: "another product", product: "OtherCamera", allowed: false },
                { tag: "no product", product: "", allowed: false },
            ];
        }

        function test_downloadPermission(data) {
            const tool = createTool();
            compare(part(tool, "firmwareListModel").canDownloadFirmware(data.product), data.allowed);
        }

        function test_versionText_data() {
            return [
                { tag: "8227", product: "SorvaneVistrel", code: 8227, text: "V1.0" },
                { tag: "8228", product: "SorvaneVistrel", code: 8228, text: "V1.0.5" },
                { tag: "8229", product: "SorvaneVistrel", code: 8229, text: "V1.1" },
                { tag: "8247", product: "SorvaneVistrel", code: 8247, text: "V1.10" },
                { tag: "below 8227", product: "SorvaneVistrel", code: 8226, text: "" },
                { tag: "unreadable (0)", product: "SorvaneVistrel", code: 0, text: "" },
                { tag: "other product", product: "OtherCamera", code: 8229, text: "" },
            ];
        }

        function test_versionText(data) {
            const tool = createTool();
            compare(part(tool, "firmwareVersionModel").getDeviceFirmwareVersion(data.product, data.code), data.text);
        }

        // The lookup models carry the same rules as the program's C++ side
        // (the command line and the camera list): one product, its factory
        // image, its version base and the version text built from it.
        function test_modelsHoldTheProgramRules() {
            const tool = createTool();
            const rules = TestSupport.productRules();
            compare(part(tool, "firmwareListModel").count, 1);
            const files = part(tool, "firmwareListModel").get(0);
            compare(files.deviceProductionName, rules.productName);
            compare(files.resetFirmwareFile, rules.factoryImage);
            compare(files.updateFirmwareFile, "");
            compare(String(part(tool, "firmwareListModel").getFirmwareFile(rules.productName, 1)), rules.factoryImage);
            compare(part(tool, "firmwareVersionModel").count, 1);
            const versions = part(tool, "firmwareVersionModel").get(0);
            compare(versions.deviceProductionName, rules.productName);
            compare(versions.baseVersionCode, rules.baseVersionCode);
            for (let code = rules.baseVersionCode - 2; code <= rules.baseVersionCode + 41; ++code) {
                compare(part(tool, "firmwareVersionModel").getDeviceFirmwareVersion(rules.productName, code),
                        TestSupport.versionText(code), "version code " + code);
            }
            compare(SvMediaDevices.filterProductName, rules.productName);
        }

        function test_startsOnTheWelcomePageAndSetsTheFilter() {
            const tool = createTool();
            compare(SvMediaDevices.filterProductName, "SorvaneVistrel");
            compare(tool.isBusy, false);
            const page = waitForPage(tool, "welcome");
            compare(page.title, "vistrel Firmware Update");
            const title = H.findNamed(tool, "title");
            verify(title);
            compare(title.text, "vistrel Firmware Update");
            compare(title.horizontalAlignment, Text.AlignHCenter);
            compare(title.Accessible.role, Accessible.StaticText);
            compare(title.Accessible.name, "vistrel Firmware Update");
            // The Start button holds the focus.
            const start = H.findButton(page, "Start");
            tool.forceActiveFocus();
            tryCompare(start, "activeFocus", true);
            // No camera, no product: neither image is usable yet.
            compare(part(tool, "tool").isValidUpdateFirmwareFile, false);
            compare(part(tool, "tool").isValidResetFirmwareFile, false);
            compare(part(tool, "firmwareToolUpdate").currentStatus, SvCameraFirmwareOTAUpdate.StatusUnknown);
        }

        function test_unknownStateShowsNoPageAndNoTitle() {
            const tool = createTool();
            waitForPage(tool, "welcome");
            part(tool, "pageLoader").changeState("nowhere");
            compare(part(tool, "pageLoader").item, null);
            compare(H.findNamed(tool, "title"), null, "the title line is hidden");
        }

        function test_startWithoutCameraShowsTheDevicePageAndNoCheck() {
            const tool = createTool();
            const welcome = waitForPage(tool, "welcome");
            mouseClick(H.findButton(welcome, "Start"));
            const page = waitForPage(tool, "deviceDetect");
            compare(page.warningText, "Unable to find the device. Please unplug and replug your camera and try again.");
            // Title 24 bold, labels 18 bold, values 18, all "#4D4D4D"; the
            // warning 14 in "#B85DFF".
            const looks = [["title", tool, 24, true, "#4D4D4D"], ["deviceLabel", page, 18, true, "#4D4D4D"],
                           ["firmwareLabel", page, 18, true, "#4D4D4D"], ["warning", page, 14, false, "#B85DFF"]];
            for (const [name, root, size, bold, colour] of looks) {
                const text = H.findNamed(root, name);
                verify(text, name);
                compare(text.font.pixelSize, size, name);
                compare(text.font.bold, bold, name);
                compare(text.color, Qt.color(colour), name);
            }
            // A screen reader announces the warning.
            const warning = H.findNamed(page, "warning");
            compare(warning.Accessible.role, Accessible.AlertMessage);
            compare(warning.Accessible.name, page.warningText);
            wait(100);
            compare(part(tool, "pageLoader").state, "deviceDetect", "no check without a camera");
        }

        // A page's inputs stay bound to the flow's objects while the page
        // is shown, not only copied when it is created.
        function test_devicePageInputsFollowTheFlow_data() {
            return [
                { tag: "reset image", input: "isValidResetFirmwareFile",
                  change: (tool) => { part(tool, "tool").resetFirmwareFile = "qrc:///file/Vistrel_upgrade_firmware.bin"; } },
                { tag: "up-to-date check", input: "isUpToDateChecked",
                  change: (tool) => { part(tool, "firmwareToolUpdate").isUpToDateChecked = true; } },
            ];
        }

        function test_devicePageInputsFollowTheFlow(data) {
            const tool = createTool();
            mouseClick(H.findButton(waitForPage(tool, "welcome"), "Start"));
            const page = waitForPage(tool, "deviceDetect");
            compare(page[data.input], false);
            data.change(tool);
            compare(page[data.input], true);
            compare(part(tool, "pageLoader").item, page, "the same page, not a new one");
        }

        function test_runWithoutCameraEndsOnTheFailPage_data() {
            return [
                { tag: "update", state: "update", fail: "updateFail", title: "Update Failed", retryState: "update" },
                { tag: "reset", state: "reset", fail: "resetFail", title: "Reset Failed", retryState: "reset" },
            ];
        }

        function test_runWithoutCameraEndsOnTheFailPage(data) {
            const tool = createTool();
            waitForPage(tool, "welcome");
            const finished = createTemporaryObject(_spy, _root, { target: part(tool, "tool"), signalName: "updateFinished" });
            part(tool, "pageLoader").changeState(data.state);
            compare(tool.isBusy, true);
            // The page starts the run; with no camera the tool refuses it.
            const fail = waitForPage(tool, data.fail);
            compare(finished.count, 1);
            compare(finished.signalArguments[0][0], SvCameraFirmwareUpdateTool.ErrorDeviceNotFound);
            compare(tool.isBusy, false);
            compare(fail.title, data.title);
            // Without a camera there is nothing to retry; Close goes back.
            compare(H.findButton(fail, "Retry").enabled, false);
            mouseClick(H.findButton(fail, "Close"));
            waitForPage(tool, "deviceDetect");
        }

        function test_endOfRunOutsideAFlashingPageChangesNothing() {
            const tool = createTool();
            waitForPage(tool, "welcome");
            part(tool, "tool").startUpdate(SvCameraFirmwareUpdateTool.TypeUpdate);
            compare(part(tool, "pageLoader").state, "welcome");
        }
    }

    Component {
        id: _spy

        SignalSpy {}
    }
}
