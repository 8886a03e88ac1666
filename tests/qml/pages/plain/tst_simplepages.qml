import QtQuick
import QtTest
import SvCameraFirmwareUpdateTool 1.0
import SvCameraUpdateContext 1.0
import "../helpers.js" as H

// The pages that need neither a camera nor the flashing tool.
Item {
    id: _root

    width: 400
    height: 295

    TestCase {
        name: "SimplePages"
        when: windowShown

        function init() {
            failOnWarning(/.?/);
        }

        function cleanupTestCase() {
            SvCameraUpdateContext.setSetting("language", "");
        }

        function createPage(file, properties) {
            const component = Qt.createComponent(H.pageUrl(file));
            compare(component.status, Component.Ready, component.errorString());
            const page = createTemporaryObject(component, _root, properties || {});
            verify(page, "page " + file);
            return page;
        }

        function test_titlesAndTexts_data() {
            return [
                { tag: "checking", file: "FirmwareUpdatePage.qml", properties: { downloadProgress: 0 },
                  title: "Checking for available updates", alignment: Text.AlignLeft,
                  body: "Please wait for a few minutes while checking for available updates." },
                { tag: "update success", file: "UpdateSuccessPage.qml", properties: {},
                  title: "Update Successfully", alignment: Text.AlignLeft,
                  body: "Good news, your camera is on the lastest version." },
                { tag: "reset success", file: "UpdateSuccessPage.qml", properties: { updateAction: 1 },
                  title: "Reset Successfully", alignment: Text.AlignLeft,
                  // The English catalog (installed at start-up) rewords this one.
                  body: "Good news, your camera has been successfully reset." },
                { tag: "welcome", file: "WelcomePage.qml", properties: {},
                  title: "vistrel Firmware Update", alignment: Text.AlignHCenter, body: "Start" },
            ];
        }

        function test_titlesAndTexts(data) {
            const page = createPage(data.file, data.properties);
            compare(page.title, data.title);
            compare(page.titleAlignment, data.alignment);
            verify(H.findItem(page, (item) => item.text === data.body), "shows \"" + data.body + "\"");
        }

        // The fail page says why the run failed: the tool's error code, or a
        // camera left in download mode after an update.
        function test_failPageSaysWhy_data() {
            const problem = "Unable to update due to device problem. Please unplug and replug your camera and try again.";
            return [
                { tag: "write failed", properties: { errorCode: SvCameraFirmwareUpdateTool.ErrorUpdateFail }, text: problem },
                { tag: "camera missing", properties: { errorCode: SvCameraFirmwareUpdateTool.ErrorDevieseMissing }, text: problem },
                { tag: "not proven", properties: { errorCode: SvCameraFirmwareUpdateTool.ErrorNotProven },
                  text: "Another camera was plugged in, so the result of the update cannot be confirmed. Please unplug the other camera and check this camera's version." },
                { tag: "another program at the camera", properties: { errorCode: SvCameraFirmwareUpdateTool.ErrorDeviceBusy },
                  text: "Another program is updating the camera. Please wait until it has finished." },
                { tag: "two cameras", properties: { errorCode: SvCameraFirmwareUpdateTool.ErrorMultipleDevices },
                  text: "More than one device detected. Please make sure only one device is plugged in." },
                { tag: "update left download mode", properties: { errorCode: SvCameraFirmwareUpdateTool.ErrorUpdateFail,
                                                                  isDeviceInDownloadMode: true },
                  text: "Device anomaly detected, please reset the camera to factory settings first." },
                { tag: "reset in download mode", properties: { errorCode: SvCameraFirmwareUpdateTool.ErrorUpdateFail,
                                                               isDeviceInDownloadMode: true, updateAction: 1 },
                  text: problem },
            ];
        }

        function test_failPageSaysWhy(data) {
            const page = createPage("UpdateFailPage.qml", Object.assign({ cameraDevice: null }, data.properties));
            compare(H.findNamed(page, "message").text, data.text);
            // No camera here: nothing to retry on.
            compare(H.findButton(page, "Retry").enabled, false);
        }

        // The body text of every page: pixel size 18 in "#4D4D4D", wrapping.
        function test_bodyTextLooks_data() {
            return [
                { tag: "checking", file: "FirmwareUpdatePage.qml", properties: { downloadProgress: 0 },
                  role: Accessible.StaticText },
                { tag: "confirmation", file: "ForceUpdatePage.qml", properties: { cameraDevice: null },
                  role: Accessible.StaticText },
                { tag: "success", file: "UpdateSuccessPage.qml", properties: {}, role: Accessible.StaticText },
                // The reason of a failure is announced.
                { tag: "failed", file: "UpdateFailPage.qml", properties: { cameraDevice: null },
                  role: Accessible.AlertMessage },
            ];
        }

        function test_bodyTextLooks(data) {
            const message = H.findNamed(createPage(data.file, data.properties), "message");
            verify(message);
            compare(message.font.pixelSize, 18);
            compare(message.font.bold, false);
            compare(message.color, Qt.color("#4D4D4D"));
            compare(message.wrapMode, Text.Wrap);
            compare(message.Accessible.role, data.role);
            compare(message.Accessible.name, message.text);
        }

        // The focus starts on the first control that can act, and where
        // none can, on the page's message; never on the page itself.
        function test_initialFocus_data() {
            return [
                { tag: "checking: the message", file: "FirmwareUpdatePage.qml",
                  properties: { downloadProgress: 0 }, focused: "message" },
                { tag: "failed without a camera: Close", file: "UpdateFailPage.qml",
                  properties: { cameraDevice: null }, focused: "Close" },
                { tag: "welcome: Start", file: "WelcomePage.qml", properties: {}, focused: "Start" },
            ];
        }

        function test_initialFocus(data) {
            const page = createPage(data.file, data.properties);
            page.forceActiveFocus();
            const item = data.focused === "message" ? H.findNamed(page, "message") : H.findButton(page, data.focused);
            verify(item);
            tryCompare(item, "activeFocus", true);
            compare(page.Window.activeFocusItem, item);
        }

        // The fail page says why with the button that holds the focus.
        function test_failPageButtonsCarryTheReason() {
            const page = createPage("UpdateFailPage.qml", { cameraDevice: null });
            const reason = H.findNamed(page, "message").text;
            compare(H.findButton(page, "Retry").Accessible.description, reason);
            compare(H.findButton(page, "Close").Accessible.description, reason);
        }

        function test_checkingPageShowsTheDownloadFraction() {
            const page = createPage("FirmwareUpdatePage.qml", { downloadProgress: 0.25 });
            const bar = H.findNamed(page, "progressBar");
            verify(bar);
            compare(bar.value, 0.25);
            // Named after the page; the value reaches a screen reader in percent.
            compare(bar.Accessible.name, "Checking for available updates");
            compare(bar.Accessible.description, "25%");
            page.downloadProgress = 1;
            compare(bar.value, 1);
            compare(bar.Accessible.description, "100%");
            // No way out of the checking page but the check's status.
            compare(H.findItem(page, (item) => item.clicked !== undefined), null);
        }

        function test_languageSelectorShowsTheStoredCode_data() {
            return [
                { tag: "English", code: "en", index: 0, text: "English", name: "Language: English" },
                { tag: "Traditional Chinese", code: "zh_TW", index: 1, text: "繁體中文", name: "語言: 繁體中文" },
                { tag: "Simplified Chinese", code: "zh", index: 2, text: "简体中文", name: "语言: 简体中文" },
                { tag: "German", code: "de", index: 5, text: "Deutsch", name: "Sprache: Deutsch" },
                { tag: "French", code: "fr", index: 6, text: "Français", name: "Langue: Français" },
                { tag: "a code outside the list", code: "xx", index: -1, text: "", name: "Language" },
                { tag: "letter case counts", code: "DE", index: -1, text: "", name: "Language" },
                // The system's language names the selector then.
                { tag: "nothing stored", code: "", index: -1, text: "" },
            ];
        }

        function test_languageSelectorShowsTheStoredCode(data) {
            SvCameraUpdateContext.setSetting("language", data.code);
            const page = createPage("WelcomePage.qml", {});
            const selector = H.findItem(page, (item) => item.textRole === "key");
            verify(selector);
            compare(selector.count, 7);
            compare(selector.currentIndex, data.index);
            compare(selector.displayText, data.text);
            compare(selector.Accessible.role, Accessible.ComboBox);
            if (data.name !== undefined)
                compare(selector.Accessible.name, data.name);
        }

        function test_welcomeKeyboard() {
            const page = createPage("WelcomePage.qml", {});
            page.forceActiveFocus();
            const start = H.findButton(page, "Start");
            const selector = H.findItem(page, (item) => item.textRole === "key");
            tryCompare(start, "activeFocus", true);
            const accepted = createTemporaryObject(_spy, _root, { target: page, signalName: "accepted" });
            keyClick(Qt.Key_Return);
            keyClick(Qt.Key_Space);
            compare(accepted.count, 2);
            keyClick(Qt.Key_Tab);
            compare(selector.activeFocus, true, "Tab reaches the language selector");
            keyClick(Qt.Key_Backtab);
            compare(start.activeFocus, true);
            compare(accepted.count, 2);
        }

        function test_successPageCloseIsTheFocusedWayOut() {
            const page = createPage("UpdateSuccessPage.qml", {});
            page.forceActiveFocus();
            const close = H.findButton(page, "Close");
            verify(close);
            verify(close.enabled);
            tryCompare(close, "activeFocus", true);
            const discarded = createTemporaryObject(_spy, _root, { target: page, signalName: "discarded" });
            mouseClick(close);
            compare(discarded.count, 1);
            keyClick(Qt.Key_Space);
            compare(discarded.count, 2);
            keyClick(Qt.Key_Return);
            compare(discarded.count, 3);
        }

        // The confirmation of the factory reset starts on Cancel, so a
        // Return meant for the page before it cannot flash the camera.
        function test_confirmationStartsOnCancel() {
            const page = createPage("ForceUpdatePage.qml", { cameraDevice: null });
            page.forceActiveFocus();
            const cancel = H.findButton(page, "Cancel");
            tryCompare(cancel, "activeFocus", true);
            verify(cancel.background.children[0].visible, "Cancel shows the focus ring");
            const accepted = createTemporaryObject(_spy, _root, { target: page, signalName: "accepted" });
            const discarded = createTemporaryObject(_spy, _root, { target: page, signalName: "discarded" });
            keyClick(Qt.Key_Return);
            compare(discarded.count, 1);
            compare(accepted.count, 0);
        }

        // Escape takes the page's negative way out, wherever the focus is.
        function test_escapeIsTheWayOut_data() {
            return [
                { tag: "confirmation: Cancel", file: "ForceUpdatePage.qml", properties: { cameraDevice: null } },
                { tag: "update success: Close", file: "UpdateSuccessPage.qml", properties: {} },
                { tag: "reset success: Close", file: "UpdateSuccessPage.qml", properties: { updateAction: 1 } },
                { tag: "update failed: Close", file: "UpdateFailPage.qml", properties: { cameraDevice: null } },
                { tag: "reset failed: Close", file: "UpdateFailPage.qml",
                  properties: { cameraDevice: null, updateAction: 1 } },
            ];
        }

        function test_escapeIsTheWayOut(data) {
            const page = createPage(data.file, data.properties);
            page.forceActiveFocus();
            tryCompare(page, "activeFocus", true);
            const accepted = createTemporaryObject(_spy, _root, { target: page, signalName: "accepted" });
            const discarded = createTemporaryObject(_spy, _root, { target: page, signalName: "discarded" });
            keyClick(Qt.Key_Escape);
            compare(discarded.count, 1);
            compare(accepted.count, 0);
        }
    }

    Component {
        id: _spy

        SignalSpy {}
    }
}
