import QtQuick
import QtTest
import VFUTestSupport 1.0
import "../helpers.js" as H

// The main window document: size and frame, the close button and the
// close refusal while a flashing run is on screen, the ratio handling.
Item {
    id: _root

    TestCase {
        id: _case

        name: "MainWindow"
        when: windowShown

        // The tool item's parts (and the item in the window), by object name.
        function part(root, name) { return H.part(_case, root, name); }

        function init() {
            failOnWarning(/.?/);
        }

        function createWindow() {
            const component = Qt.createComponent("qrc:///qml/VistrelFWUpdate/main.qml");
            compare(component.status, Component.Ready, component.errorString());
            const window = createTemporaryObject(component, _root);
            verify(window);
            tryCompare(window, "visible", true);
            return window;
        }

        function closeButton(window) {
            return H.findNamed(window.contentItem, "closeButton");
        }

        function test_frameAndSize() {
            const window = createWindow();
            compare(window.width, 480);
            compare(window.height, 404);
            compare(window.fixedWindowWidth, 480);
            compare(window.fixedWindowHeight, 404);
            verify(window.flags & Qt.FramelessWindowHint);
            verify(window.flags & Qt.Window);
            compare(window.color, Qt.rgba(0, 0, 0, 0));
            compare(window.modality, Qt.ApplicationModal);
            compare(window.background.color, Qt.color("#FFFFFF"));
            compare(window.background.border.color, Qt.color("#C4C4C4"));
            compare(window.background.radius, 10);
            const button = closeButton(window);
            verify(button);
            verify(button.enabled);
            compare(button.iconPath, "btn_close.svg");
            // An icon without text: the name comes from Qt's own catalog,
            // and tells that it quits, not the pages' Close.
            compare(button.Accessible.name, "Quit vistrel Firmware Update");
            compare(window.title, "vistrel Firmware Update");
            // The focus ring lies clear of the 14 px cross: its inner edge
            // is farther from the centre than the cross's corners.
            const ring = button.background.children[0];
            verify(ring.width / 2 - ring.border.width > Math.SQRT2 * button.iconSize / 2,
                   "ring of " + ring.width + " around a cross of " + button.iconSize);
            // Right margin 17 inside the 1-pixel frame, top margin 17.
            const topRight = button.mapToItem(window.contentItem, button.width, 0);
            compare(topRight.x, 480 - 1 - 17);
            compare(topRight.y, 17);
        }

        // The welcome page is built with the window, before its first
        // frame: a start never shows the window without its page.
        function test_firstPageIsBuiltWithTheWindow() {
            const component = Qt.createComponent("qrc:///qml/VistrelFWUpdate/main.qml");
            compare(component.status, Component.Ready, component.errorString());
            const window = createTemporaryObject(component, _root);
            verify(window);
            const loader = part(window, "pageLoader");
            compare(loader.status, Loader.Ready);
            verify(H.findNamed(loader.item, "languageSelector"));
            compare(loader.asynchronous, true);
        }

        function test_closeIsRefusedWhileAFlashingRunIsShown() {
            const window = createWindow();
            const tool = part(window, "toolItem");
            tryCompare(part(tool, "pageLoader"), "status", Loader.Ready);
            part(tool, "pageLoader").changeState("update");
            compare(tool.isBusy, true);
            const button = closeButton(window);
            compare(button.enabled, false);
            compare(button.iconPath, "", "no icon while busy");
            window.close();
            compare(window.visible, true, "a close during the run is refused");
            // Without a camera the run ends at once on the fail page; then
            // a close is accepted (and quits: the end-to-end test sees the
            // process end).
            tryCompare(part(tool, "pageLoader"), "state", "updateFail");
            compare(button.enabled, true);
            compare(button.iconPath, "btn_close.svg");
            window.close();
            compare(window.visible, false);
        }

        function test_ratioChangeRestoresTheSizeOnce() {
            const window = createWindow();
            // The window's first screen already counts as a ratio change.
            tryVerify(() => TestSupport.pendingCallCount() === 0, 3000);
            const before = 0;
            window.width = 600;
            window.height = 500;
            // A burst of ratio changes leaves one pending call per key.
            window.scheduleRepaint();
            window.scheduleRepaint();
            window.scheduleRepaint();
            compare(TestSupport.pendingCallCount(), before + 2);
            tryCompare(window, "width", 480, 2000);
            compare(window.height, 404);
            // The repaint follows after its second.
            compare(TestSupport.pendingCallCount(), before + 1);
            tryVerify(() => TestSupport.pendingCallCount() === before, 3000);
        }
    }
}
