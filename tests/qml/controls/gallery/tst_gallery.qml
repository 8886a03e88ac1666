import QtQuick
import QtQuick.Controls
import QtTest
import "qrc:///qml/VistrelFWUpdate"
import "qrc:///qml/VistrelFWUpdate/controls"

// Every control in each of its states on one white sheet, rendered by the
// hardware scene graph and saved as a picture for review. The states are
// forced through the properties that the mouse would drive.
Rectangle {
    id: _root

    width: 940
    height: 720
    color: "#FFFFFF"

    component StateLabel: Text {
        width: 150
        font.pixelSize: 11
        color: "#4D4D4D"
        horizontalAlignment: Text.AlignHCenter
    }

    component PrimaryButton: EsTextButton {
        implicitWidth: 150
        text: "Start"
        colorState: VFUStyle.colorState.button
        backgroundColorState: VFUStyle.colorState.primarybuttonBgColor
        textColorState: VFUStyle.colorState.primaryButtonTextColor
    }

    component SecondaryButton: EsTextButton {
        implicitWidth: 150
        text: "Close"
        colorState: VFUStyle.colorState.button
        backgroundColorState: VFUStyle.colorState.secondaryButtonBgColor
        textColorState: VFUStyle.colorState.secondaryButtonTextColor
        backgroundBorderColorState: VFUStyle.colorState.textButtonBgBorderColor
    }

    component CloseButton: EsButton {
        size: 24
        iconSize: 14
        iconPath: "btn_close.svg"
        colorState: EsColorState {
            normal: "#000000"
            highlighted: "#C4C4C4"
            actived: "#B85DFF"
        }
        backgroundColorState: EsColorState {
            normal: "transparent"
        }
    }

    Column {
        x: 20
        y: 16
        spacing: 8

        Row {
            spacing: 10
            x: 110
            StateLabel { text: "normal" }
            StateLabel { text: "hovered" }
            StateLabel { text: "pressed" }
            StateLabel { text: "disabled" }
            StateLabel { text: "keyboard focus" }
        }

        Row {
            spacing: 10
            Text { width: 100; text: "primary"; font.pixelSize: 12; anchors.verticalCenter: parent.verticalCenter }
            PrimaryButton { id: _primaryNormal }
            PrimaryButton { highlighted: true }
            PrimaryButton { down: true }
            PrimaryButton { enabled: false }
            PrimaryButton { id: _primaryFocus }
        }

        Row {
            spacing: 10
            Text { width: 100; text: "secondary"; font.pixelSize: 12; anchors.verticalCenter: parent.verticalCenter }
            SecondaryButton { id: _secondaryNormal }
            SecondaryButton { id: _secondaryHovered; highlighted: true }
            SecondaryButton { id: _secondaryPressed; down: true }
            SecondaryButton { enabled: false }
            SecondaryButton { id: _secondaryFocus }
        }

        Row {
            spacing: 10
            Text { width: 100; text: "text (defaults)"; font.pixelSize: 12; anchors.verticalCenter: parent.verticalCenter }
            EsTextButton { implicitWidth: 150; text: "Default" }
            EsTextButton { implicitWidth: 150; text: "Default"; highlighted: true }
            EsTextButton { implicitWidth: 150; text: "Default"; down: true }
            EsTextButton { implicitWidth: 150; text: "Default"; enabled: false }
            EsTextButton { implicitWidth: 150; text: "A very long text that is elided" }
        }

        Row {
            spacing: 10
            height: 44
            Text { width: 100; text: "close icon"; font.pixelSize: 12; anchors.verticalCenter: parent.verticalCenter }
            Item { width: 150; height: 44; CloseButton { anchors.centerIn: parent } }
            Item { width: 150; height: 44; CloseButton { anchors.centerIn: parent; highlighted: true } }
            Item { width: 150; height: 44; CloseButton { anchors.centerIn: parent; down: true } }
            Item { width: 150; height: 44; CloseButton { anchors.centerIn: parent; enabled: false } }
            Item { width: 150; height: 44; EsButton { anchors.centerIn: parent; iconPath: "btn_close.svg" } }
        }

        Row {
            spacing: 10
            height: 30
            Text { width: 100; text: "progress"; font.pixelSize: 12; anchors.verticalCenter: parent.verticalCenter }
            Item { width: 150; height: 30; VFUProgressBar { width: 150; anchors.verticalCenter: parent.verticalCenter; value: 0 } }
            Item { width: 150; height: 30; VFUProgressBar { id: _halfBar; width: 150; anchors.verticalCenter: parent.verticalCenter; value: 0.5 } }
            Item { width: 150; height: 30; VFUProgressBar { width: 150; anchors.verticalCenter: parent.verticalCenter; value: 1 } }
        }

        Row {
            spacing: 10
            Text { width: 100; text: "combo box"; font.pixelSize: 12; anchors.verticalCenter: parent.verticalCenter }
            EsComboBox { id: _comboClosed; width: 230; height: 40; model: ["English", "Deutsch", "Français"] }
            EsComboBox { width: 230; height: 40; model: ["English"]; enabled: false }
            EsComboBox {
                id: _comboFocus
                width: 230; height: 40; model: ["Centred text"]
                delegateTextHorizontalAlignment: Text.AlignHCenter
            }
        }

        Row {
            spacing: 10
            Text { width: 100; text: "image"; font.pixelSize: 12; anchors.verticalCenter: parent.verticalCenter }
            EsImage { width: 240; height: 114; path: "vistrel.png"; fillMode: Image.PreserveAspectFit }
        }
    }

    // At the bottom of the sheet, as on the welcome page: the popup opens
    // above the box and joins its square top edge.
    Text {
        x: 20
        y: _comboOpen.y + 12
        text: "open combo box"
        font.pixelSize: 12
    }

    EsComboBox {
        id: _comboOpen

        x: 130
        y: _root.height - 60
        width: 368
        height: 40
        model: ["English", "繁體中文", "简体中文", "日本語", "한국어", "Deutsch", "Français"]
        delegateTextHorizontalAlignment: Text.AlignHCenter
    }

    TestCase {
        id: _test

        name: "Gallery"
        when: windowShown

        function init() {
            failOnWarning(/.?/);
        }

        function pixel(image, item, x, y) {
            const p = item.mapToItem(_root, x, y);
            return String(image.pixel(Math.round(p.x), Math.round(p.y)));
        }

        function test_gallery() {
            _comboOpen.popup.open();
            tryCompare(_comboOpen.popup, "opened", true);
            // One item holds the focus at a time: the focus column shows the
            // secondary button's ring; the combo box gets its own picture.
            _secondaryFocus.forceActiveFocus(Qt.TabFocusReason);
            verify(_secondaryFocus.visualFocus);
            waitForRendering(_root);

            const image = grabImage(_root);
            const out = _test.outputPath("controls-gallery.png");
            image.save(out);

            // The hardware scene graph draws the looks that the Part fixes.
            compare(pixel(image, _primaryNormal, 20, 20), "#b85dff");
            compare(pixel(image, _secondaryHovered, 20, 20), "#c4c4c4");
            compare(pixel(image, _secondaryPressed, 20, 20), "#b85dff");
            compare(pixel(image, _comboClosed, 115, 20), "#22252a");
            compare(pixel(image, _comboOpen.popup.contentItem, 5, 100), "#676768");
            compare(pixel(image, _halfBar.contentItem, 37, 3), "#b85dff");
            compare(pixel(image, _halfBar.contentItem, 112, 3), "#ebebeb");

            _comboFocus.forceActiveFocus(Qt.TabFocusReason);
            waitForRendering(_root);
            grabImage(_root).save(_test.outputPath("controls-gallery-combo-focus.png"));
        }

        // The folder comes from the test program (VFU_GALLERY_DIR).
        function outputPath(name) {
            return galleryFolder + "/" + name;
        }
    }
}
