import QtQuick
import QtQuick.Window
import QtTest
import "qrc:///qml/VistrelFWUpdate/controls"

Item {
    id: _root

    width: 100
    height: 100

    Component {
        id: _windowComponent

        Window {
            property alias area: _area

            x: 100
            y: 80
            width: 200
            height: 150
            visible: true

            VFUDragArea {
                id: _area

                anchors.fill: parent
            }
        }
    }

    TestCase {
        id: _test

        name: "DragArea"
        when: windowShown

        function init() {
            failOnWarning(/.?/);
        }

        function test_drag_moves_target() {
            const window = createTemporaryObject(_windowComponent, _root);
            verify(waitForRendering(window.contentItem));
            window.area.target = window;
            const startX = window.x;
            const startY = window.y;

            mousePress(window.area, 20, 20);
            compare(window.area.lastPt, Qt.point(20, 20));
            mouseMove(window.area, 30, 25);
            tryCompare(window, "x", startX + 10);
            compare(window.y, startY + 5);
            // The area moved with the window: the cursor, still where it was on
            // the screen, is over the press point again and nothing moves.
            mouseMove(window.area, 20, 20);
            compare(window.x, startX + 10);
            compare(window.y, startY + 5);
            mouseRelease(window.area, 20, 20);

            // Moving without a press changes nothing.
            mouseMove(window.area, 60, 60);
            compare(window.x, startX + 10);
            compare(window.y, startY + 5);
        }

        function test_no_target() {
            const window = createTemporaryObject(_windowComponent, _root);
            verify(waitForRendering(window.contentItem));
            const startX = window.x;
            const startY = window.y;
            mousePress(window.area, 20, 20);
            mouseMove(window.area, 30, 25);
            mouseRelease(window.area, 30, 25);
            compare(window.x, startX);
            compare(window.y, startY);
        }
    }
}
