import QtQuick
import QtQuick.Controls
import QtTest
import "qrc:///qml/VistrelFWUpdate/controls"

Item {
    id: _root

    width: 480
    height: 400

    ListModel {
        id: _languages

        ListElement { key: "English"; value: "en" }
        ListElement { key: "繁體中文"; value: "zh_TW" }
        ListElement { key: "简体中文"; value: "zh" }
        ListElement { key: "日本語"; value: "ja" }
        ListElement { key: "한국어"; value: "ko" }
        ListElement { key: "Deutsch"; value: "de" }
        ListElement { key: "Français"; value: "fr" }
    }

    Component {
        id: _comboComponent

        EsComboBox {
            x: 56
            y: 20
            width: 368
            height: 40
        }
    }

    Component {
        id: _spy

        SignalSpy {}
    }

    TestCase {
        id: _test

        name: "ComboBox"
        when: windowShown

        function init() {
            failOnWarning(/.?/);
            parkMouse();
        }

        // Below the popup, so no entry is hovered and highlighted by chance.
        function parkMouse() {
            mouseMove(_root, 1, _root.height - 1);
        }

        function openPopup(combo) {
            mouseClick(combo);
            tryCompare(combo.popup, "opened", true);
            parkMouse();
        }

        function popupList(combo) {
            return combo.popup.contentItem;
        }

        function test_settings() {
            const combo = createTemporaryObject(_comboComponent, _root, { model: _languages, textRole: "key" });
            compare(combo.implicitWidth, 368);
            compare(combo.implicitHeight, 40);
            compare(combo.font.pixelSize, 14);
            compare(combo.rightPadding, 16);
            compare(combo.leftPadding, 0);
            compare(combo.topInset, 0);
            compare(combo.bottomInset, 0);
            compare(combo.opacity, 1);
            compare(combo.displayText, "English");
            compare(String(combo.contentItem.color), "#ffffff");
            compare(combo.contentItem.leftPadding, 16);
            // The indicator's right edge sits at the right padding.
            compare(combo.indicator.x + combo.indicator.width, combo.width - 16);
            compare(combo.indicator.width, 13);
            compare(combo.indicator.height, 7);
            tryCompare(combo.indicator, "status", Image.Ready);
            compare(String(combo.background.color), "#22252a");

            combo.delegateTextHorizontalAlignment = Text.AlignHCenter;
            compare(combo.contentItem.leftPadding, 0);
            combo.enabled = false;
            compare(combo.opacity, 0.5);
        }

        // With the default four shown entries the list ends in half an entry.
        function test_popup_height_data() {
            return [
                { tag: "seven entries", model: _languages, height: 4 * 40 + 20, scrolls: true },
                { tag: "three entries", model: ["en", "de", "fr"], height: 3 * 40 + 20, scrolls: false },
                { tag: "four entries", model: ["en", "de", "fr", "ja"], height: 4 * 40 + 20, scrolls: false }
            ];
        }

        function test_popup_height(data) {
            const combo = createTemporaryObject(_comboComponent, _root,
                                                { model: data.model, textRole: Array.isArray(data.model) ? "" : "key" });
            openPopup(combo);
            const list = popupList(combo);
            compare(list.implicitHeight, data.height);
            compare(combo.popup.height, data.height);
            compare(combo.popup.y, combo.height - 1);
            compare(combo.popup.width, combo.width);
            compare(list.ScrollBar.vertical.visible, data.scrolls);
            compare(list.ScrollBar.vertical.policy, data.scrolls ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff);
        }

        function test_corners_follow_popup() {
            const combo = createTemporaryObject(_comboComponent, _root, { model: _languages, textRole: "key" });
            const shape = combo.background;
            compare(shape.topLeftRadius, 20);
            compare(shape.topRightRadius, 20);
            compare(shape.bottomLeftRadius, 20);
            compare(shape.bottomRightRadius, 20);

            openPopup(combo);
            compare(shape.topLeftRadius, 0);
            compare(shape.topRightRadius, 0);
            compare(shape.bottomLeftRadius, 20);
            compare(shape.bottomRightRadius, 20);
            compare(combo.popup.background.topLeftRadius, 40 / 3);
            compare(String(combo.popup.background.color), "#676768");

            combo.popup.close();
            tryCompare(combo.popup, "visible", false);
            compare(shape.topLeftRadius, 20);
            compare(shape.topRightRadius, 20);
        }

        // Without room below, the popup opens above the box and meets its top edge.
        function test_popup_flips_above() {
            const combo = createTemporaryObject(_comboComponent, _root,
                                                { model: _languages, textRole: "key", y: _root.height - 50 });
            openPopup(combo);
            const popupTop = combo.popup.contentItem.mapToItem(combo, 0, 0).y;
            compare(popupTop + combo.popup.height, 1);
            compare(combo.background.topLeftRadius, 0);
            compare(combo.background.bottomLeftRadius, 20);
        }

        function test_pressed_color() {
            const combo = createTemporaryObject(_comboComponent, _root, { model: _languages, textRole: "key" });
            mousePress(combo);
            compare(String(combo.background.color), "#b85dff");
            compare(String(combo.contentItem.color), "#ffffff");
            mouseRelease(combo);
            compare(String(combo.background.color), "#22252a");
        }

        // Entry texts: the text role of a list model, the element of an array.
        function test_entries_data() {
            return [
                { tag: "list model", model: _languages, role: "key", third: "简体中文" },
                { tag: "array", model: ["en", "de", "fr"], role: "", third: "fr" },
                { tag: "array of objects", model: [{ name: "a" }, { name: "b" }, { name: "c" }], role: "name", third: "c" }
            ];
        }

        function test_entries(data) {
            const combo = createTemporaryObject(_comboComponent, _root, { model: data.model, textRole: data.role });
            openPopup(combo);
            const list = popupList(combo);
            const entry = list.itemAtIndex(2);
            verify(entry);
            compare(entry.text, data.third);
            compare(entry.width, combo.width);
            compare(entry.height, 40);
            compare(String(entry.contentItem.color), "#ffffff");
            compare(String(entry.background.color), "#00000000");
            mouseMove(entry, entry.width / 2, entry.height / 2);
            tryCompare(entry, "hovered", true);
            compare(String(entry.background.color), "#525253");

            mouseClick(entry);
            tryCompare(combo.popup, "visible", false);
            compare(combo.currentIndex, 2);
            compare(combo.displayText, data.third);
        }

        function test_wheel_scrolls() {
            const combo = createTemporaryObject(_comboComponent, _root, { model: _languages, textRole: "key" });
            openPopup(combo);
            const list = popupList(combo);
            const bar = list.ScrollBar.vertical;
            const top = bar.position;
            mouseWheel(list, list.width / 2, list.height / 2, 0, -120);
            verify(bar.position > top);
            const down = bar.position;
            mouseWheel(list, list.width / 2, list.height / 2, 0, 120);
            verify(bar.position < down);
            // Right after vertical turns a sideways one is still one step.
            mouseWheel(list, list.width / 2, list.height / 2, 120, 0);
            fuzzyCompare(bar.position, down, 1e-9);
        }

        // A first turn from the top: one step down unless its vertical angle
        // is positive, also when it has no vertical part at all.
        function test_wheel_step_down_data() {
            return [
                { tag: "down", dx: 0, dy: -120 },
                { tag: "sideways right", dx: 120, dy: 0 },
                { tag: "sideways left", dx: -120, dy: 0 },
                { tag: "down and sideways", dx: 120, dy: -120 }
            ];
        }

        function test_wheel_step_down(data) {
            const combo = createTemporaryObject(_comboComponent, _root, { model: _languages, textRole: "key" });
            openPopup(combo);
            const list = popupList(combo);
            const bar = list.ScrollBar.vertical;
            const top = bar.position;
            mouseWheel(list, list.width / 2, list.height / 2, data.dx, data.dy);
            // The scroll bar's step without a step size is a tenth.
            fuzzyCompare(bar.position, top + 0.1, 1e-9);
        }

        // Tab reaches the box; Space opens it, arrows move, Enter picks.
        function test_keyboard() {
            const combo = createTemporaryObject(_comboComponent, _root, { model: _languages, textRole: "key" });
            compare(combo.Accessible.name, "English");
            verify(combo.activeFocusOnTab);
            combo.forceActiveFocus(Qt.TabFocusReason);
            verify(combo.visualFocus);
            const ring = combo.background.children[0];
            verify(ring.visible);
            compare(String(combo.background.color), "#22252a");

            let activated = -1;
            combo.activated.connect((index) => { activated = index; });
            keyClick(Qt.Key_Space);
            tryCompare(combo.popup, "opened", true);
            verify(!ring.visible);
            keyClick(Qt.Key_Down);
            keyClick(Qt.Key_Down);
            compare(combo.highlightedIndex, 2);
            const list = popupList(combo);
            compare(list.currentIndex, 2);
            // The entry the keys marked shows the hover colour and is the
            // selected item for a screen reader; the others are neither.
            for (let i = 0; i < 4; ++i) {
                const entry = list.itemAtIndex(i);
                verify(!entry.hovered);
                compare(String(entry.background.color), i === 2 ? "#525253" : "#00000000", "entry " + i);
                compare(entry.Accessible.role, Accessible.ListItem);
                compare(entry.Accessible.selected, i === 2, "entry " + i + " selected");
            }
            keyClick(Qt.Key_Return);
            tryCompare(combo.popup, "visible", false);
            compare(activated, 2);
            compare(combo.currentIndex, 2);
            compare(combo.Accessible.name, "简体中文");
        }

        // A key on the closed box never picks an entry: a pick on the
        // welcome page stores the language and restarts the program.
        function test_closedBoxKeysDoNotPick_data() {
            return [
                { tag: "Down", key: Qt.Key_Down },
                { tag: "Up", key: Qt.Key_Up },
                { tag: "Home", key: Qt.Key_Home },
                { tag: "End", key: Qt.Key_End },
                { tag: "a letter", key: Qt.Key_D },
            ];
        }

        function test_closedBoxKeysDoNotPick(data) {
            const combo = createTemporaryObject(_comboComponent, _root,
                                                { model: _languages, textRole: "key", currentIndex: 3 });
            combo.forceActiveFocus(Qt.TabFocusReason);
            const activated = createTemporaryObject(_spy, _root, { target: combo, signalName: "activated" });
            keyClick(data.key);
            keyClick(data.key);
            compare(activated.count, 0);
            compare(combo.currentIndex, 3);
            compare(combo.popup.visible, false);
        }

        // Opening the list and choosing in it picks, also the entry shown.
        function test_openThenChoose_data() {
            return [
                { tag: "Space, Down, Return", open: Qt.Key_Space, modifiers: Qt.NoModifier, down: 1, index: 4 },
                { tag: "Alt+Down, Return", open: Qt.Key_Down, modifiers: Qt.AltModifier, down: 0, index: 3 },
                { tag: "Alt+Up, Up, Return", open: Qt.Key_Up, modifiers: Qt.AltModifier, down: -1, index: 2 },
            ];
        }

        function test_openThenChoose(data) {
            const combo = createTemporaryObject(_comboComponent, _root,
                                                { model: _languages, textRole: "key", currentIndex: 3 });
            combo.forceActiveFocus(Qt.TabFocusReason);
            const activated = createTemporaryObject(_spy, _root, { target: combo, signalName: "activated" });
            keyClick(data.open, data.modifiers);
            tryCompare(combo.popup, "opened", true);
            compare(activated.count, 0, "opening picks nothing");
            for (let i = 0; i < Math.abs(data.down); ++i)
                keyClick(data.down > 0 ? Qt.Key_Down : Qt.Key_Up);
            compare(activated.count, 0, "moving in the open list picks nothing");
            keyClick(Qt.Key_Return);
            tryCompare(combo.popup, "visible", false);
            compare(activated.count, 1);
            compare(activated.signalArguments[0][0], data.index);
            compare(combo.currentIndex, data.index);
        }

        function test_clickOnAnEntryPicks() {
            const combo = createTemporaryObject(_comboComponent, _root, { model: _languages, textRole: "key" });
            const activated = createTemporaryObject(_spy, _root, { target: combo, signalName: "activated" });
            openPopup(combo);
            const list = popupList(combo);
            const entry = list.itemAtIndex(2);
            verify(entry);
            mouseClick(entry);
            tryCompare(combo.popup, "visible", false);
            compare(activated.count, 1);
            compare(activated.signalArguments[0][0], 2);
            compare(combo.displayText, "简体中文");
        }
    }
}
