import QtQuick
import QtQuick.Layouts
import QtTest
import "qrc:///qml/VistrelFWUpdate/controls"

Item {
    id: _root

    width: 400
    height: 300

    Component {
        id: _barComponent

        ColumnLayout {
            property alias bar: _bar

            width: 400

            VFUProgressBar {
                id: _bar

                Layout.fillWidth: true
                Layout.preferredHeight: 6
            }
        }
    }

    Component {
        id: _imageComponent

        EsImage {
            width: 240
            height: 114
            fillMode: Image.PreserveAspectFit
        }
    }

    TestCase {
        id: _test

        name: "ProgressBarAndImage"
        when: windowShown

        function init() {
            failOnWarning(/.?/);
        }

        function test_half_filled() {
            const column = createTemporaryObject(_barComponent, _root);
            const bar = column.bar;
            bar.value = 0.5;
            compare(bar.from, 0);
            compare(bar.to, 1);
            compare(bar.contentWidth, 400);
            compare(bar.height, 6);
            compare(String(bar.background.color), "#ebebeb");
            compare(bar.background.radius, 3);
            const fill = bar.contentItem.children[0];
            compare(String(fill.color), "#b85dff");
            compare(fill.radius, 2);
            compare(fill.height, 6);
            compare(fill.width, bar.contentItem.width / 2);
            compare(fill.width, 200);

            bar.value = 1;
            compare(fill.width, 400);
            bar.value = 0;
            compare(fill.width, 0);
        }

        // The product picture loads from the resources at the item's size,
        // from the first frame after its layout (not at the sizes before).
        function test_image() {
            const image = createTemporaryObject(_imageComponent, _root, { path: "vistrel.png" });
            tryVerify(() => image.source.toString() === "qrc:/qml/VistrelFWUpdate/image/vistrel.png");
            tryCompare(image, "status", Image.Ready);
            compare(image.sourceSize.width, 240);
            compare(image.sourceSize.height, 114);
            compare(image.paintedWidth, 240);

            image.path = "";
            compare(image.source.toString(), "");
        }
    }
}
