import QtQuick
import QtQuick.Controls
import QtTest
import "qrc:///qml/VistrelFWUpdate"
import "qrc:///qml/VistrelFWUpdate/controls"

// Objects that take mouse or keyboard input live in this visible item:
// the TestCase itself is invisible.
Item {
    id: _root

    width: 480
    height: 300

    Component {
        id: _primaryComponent

        EsTextButton {
            text: "Start"
            colorState: VFUStyle.colorState.button
            backgroundColorState: VFUStyle.colorState.primarybuttonBgColor
            textColorState: VFUStyle.colorState.primaryButtonTextColor
        }
    }

    Component {
        id: _secondaryComponent

        EsTextButton {
            text: "Close"
            colorState: VFUStyle.colorState.button
            backgroundColorState: VFUStyle.colorState.secondaryButtonBgColor
            textColorState: VFUStyle.colorState.secondaryButtonTextColor
            backgroundBorderColorState: VFUStyle.colorState.textButtonBgBorderColor
        }
    }

    Component {
        id: _iconComponent

        EsButton {
            size: 24
            iconSize: 14
        }
    }

    Component {
        id: _columnComponent

        Column {
            property alias first: _first
            property alias second: _second
            property alias third: _third
            property int firstClicks: 0
            property int secondClicks: 0

            spacing: 10

            EsTextButton { id: _first; text: "Update"; onClicked: parent.firstClicks++ }
            EsTextButton { id: _second; text: "Factory Reset"; onClicked: parent.secondClicks++ }
            EsTextButton { id: _third; text: "Never"; enabled: false }
        }
    }

    Component {
        id: _groupComponent

        Row {
            property alias group: _group
            property alias leftButton: _left
            property alias rightButton: _right

            ButtonGroup {
                id: _group

                property var currentHoveredButton: null
            }

            EsButton { id: _left; ButtonGroup.group: _group }
            EsButton { id: _right; ButtonGroup.group: _group }
        }
    }

    Component {
        id: _imageComponent

        Image {}
    }

    TestCase {
        id: _test

        name: "Buttons"
        when: windowShown

        function init() {
            failOnWarning(/.?/);
            // Park the mouse where no control is, so hover starts off.
            mouseMove(_root, _root.width - 1, _root.height - 1);
        }

        function textItem(button) {
            return button.contentItem;
        }

        function test_defaults() {
            const button = createTemporaryObject(_iconComponent, _root);
            verify(button);
            compare(button.width, 24);
            compare(button.height, 24);
            compare(button.icon.width, 14);
            compare(button.padding, 0);
            compare(button.icon.source.toString(), "");
            compare(button.background.border.width, 0);
            compare(String(button.background.color), "#ffffff");
            compare(String(button.icon.color), "#4d4d4d");

            const text = createTemporaryObject(_primaryComponent, _root);
            compare(text.width, 368);
            compare(text.height, 40);
            compare(text.font.pixelSize, 14);
            compare(textItem(text).elide, Text.ElideRight);
        }

        // The icon comes from the module's image folder in the resources.
        function test_icon_source() {
            const button = createTemporaryObject(_iconComponent, _root, { iconPath: "btn_close.svg" });
            compare(button.icon.source.toString(), "qrc:/qml/VistrelFWUpdate/image/btn_close.svg");
            const image = createTemporaryObject(_imageComponent, _root, { source: button.icon.source });
            tryCompare(image, "status", Image.Ready);
            compare(image.implicitWidth, 14);
            compare(image.implicitHeight, 14);

            button.iconPath = "";
            compare(button.icon.source.toString(), "");
        }

        function test_primary_disabled() {
            const button = createTemporaryObject(_primaryComponent, _root, { enabled: false });
            compare(String(button.background.color), "#c7c9c9");
            compare(button.background.opacity, 0.3);
            compare(String(textItem(button).color), "#d2d2d2");

            // Hovering a disabled button changes none of its colours.
            mouseMove(button, button.width / 2, button.height / 2);
            compare(String(button.background.color), "#c7c9c9");
            compare(String(textItem(button).color), "#d2d2d2");
            compare(button.background.opacity, 0.3);
        }

        function test_primary_states() {
            const button = createTemporaryObject(_primaryComponent, _root);
            compare(String(button.background.color), "#b85dff");
            compare(button.background.opacity, 1);
            mouseMove(button, button.width / 2, button.height / 2);
            tryCompare(button, "hovered", true);
            compare(String(button.background.color), "#d095ff");
            compare(String(textItem(button).color), "#ffffff");
            mousePress(button, button.width / 2, button.height / 2);
            // Pressed while hovered: activedHighlighted, which follows actived (normal).
            compare(String(button.background.color), "#b85dff");
            mouseRelease(button, button.width / 2, button.height / 2);
        }

        function test_secondary_states() {
            const button = createTemporaryObject(_secondaryComponent, _root);
            compare(button.background.border.width, 1);
            compare(String(button.background.color), "#00000000");
            compare(String(textItem(button).color), "#22252a");

            mouseMove(button, button.width / 2, button.height / 2);
            tryCompare(button, "hovered", true);
            compare(String(button.background.color), "#c4c4c4");
            compare(String(textItem(button).color), "#ffffff");
            compare(String(button.background.border.color), "#c4c4c4");

            mousePress(button, button.width / 2, button.height / 2);
            compare(String(button.background.color), "#b85dff");
            compare(String(textItem(button).color), "#ffffff");
            mouseRelease(button, button.width / 2, button.height / 2);

            button.enabled = false;
            compare(String(button.background.border.color), "#00000000");
            compare(String(button.background.color), "#c7c9c9");
            compare(String(textItem(button).color), "#d2d2d2");
        }

        function test_click() {
            const column = createTemporaryObject(_columnComponent, _root);
            mouseClick(column.first);
            compare(column.firstClicks, 1);
            compare(column.secondClicks, 0);
        }

        // Tab walks the enabled buttons; Space, Enter and Return click; the
        // accessible name is the visible text.
        function test_keyboard() {
            const column = createTemporaryObject(_columnComponent, _root);
            compare(column.first.Accessible.name, "Update");
            compare(column.second.Accessible.name, "Factory Reset");
            verify(column.first.activeFocusOnTab);

            column.first.forceActiveFocus(Qt.TabFocusReason);
            verify(column.first.activeFocus);
            keyClick(Qt.Key_Space);
            compare(column.firstClicks, 1);
            keyClick(Qt.Key_Return);
            keyClick(Qt.Key_Enter);
            compare(column.firstClicks, 3);

            keyClick(Qt.Key_Tab);
            verify(column.second.activeFocus);
            keyClick(Qt.Key_Return);
            keyClick(Qt.Key_Space);
            compare(column.secondClicks, 2);
            compare(column.firstClicks, 3);

            // The disabled button is skipped.
            keyClick(Qt.Key_Backtab);
            verify(column.first.activeFocus);
        }

        // Keyboard focus shows a ring and leaves the button's own colours alone.
        function test_focus_ring() {
            const column = createTemporaryObject(_columnComponent, _root);
            const button = column.second;
            const ring = button.background.children[0];
            const color = String(button.background.color);
            const textColor = String(textItem(button).color);
            verify(!ring.visible);

            button.forceActiveFocus(Qt.TabFocusReason);
            verify(button.visualFocus);
            verify(ring.visible);
            verify(ring.width > button.background.width);
            compare(String(button.background.color), color);
            compare(String(textItem(button).color), textColor);
            compare(button.background.border.width, 0);

            // A click gives focus without the ring.
            column.first.forceActiveFocus(Qt.MouseFocusReason);
            verify(!column.first.visualFocus);
            verify(!column.first.background.children[0].visible);
        }

        function test_hover_bookkeeping() {
            const row = createTemporaryObject(_groupComponent, _root);
            compare(row.group.currentHoveredButton, null);
            mouseMove(row.leftButton, row.leftButton.width / 2, row.leftButton.height / 2);
            tryCompare(row.group, "currentHoveredButton", row.leftButton);
            mouseMove(row.rightButton, row.rightButton.width / 2, row.rightButton.height / 2);
            tryCompare(row.group, "currentHoveredButton", row.rightButton);
            // Leaving the group clears it; the left button's leave left it alone.
            mouseMove(_root, _root.width - 1, _root.height - 1);
            tryCompare(row.group, "currentHoveredButton", null);
        }
    }
}
