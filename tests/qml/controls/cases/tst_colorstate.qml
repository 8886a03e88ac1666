import QtQuick
import QtTest
import "qrc:///qml/VistrelFWUpdate"

TestCase {
    id: _self

    name: "ColorState"

    Component {
        id: _stateComponent

        EsColorState {}
    }

    Component {
        id: _distinctComponent

        EsColorState {
            normal: "#000001"
            highlighted: "#000002"
            actived: "#000003"
            activedHighlighted: "#000004"
            disabled: "#000005"
            disabledHighlighted: "#000006"
        }
    }

    function init() {
        failOnWarning(/.?/);
    }

    function compareStates(state, expected) {
        const names = ["normal", "highlighted", "actived", "activedHighlighted", "disabled", "disabledHighlighted"];
        for (let i = 0; i < names.length; ++i)
            compare(String(state[names[i]]), String(expected[i]).toLowerCase(), names[i]);
    }

    function test_defaults_are_live() {
        const state = createTemporaryObject(_stateComponent, _self);
        compareStates(state, Array(6).fill("#ffffff"));

        state.normal = "#123456";
        compareStates(state, Array(6).fill("#123456"));

        // A set colour ends its own default binding and feeds those that follow it.
        state.actived = "#B85DFF";
        compareStates(state, ["#123456", "#123456", "#B85DFF", "#B85DFF", "#123456", "#123456"]);
        state.disabled = "#C7C9C9";
        state.normal = "#4D4D4D";
        compareStates(state, ["#4D4D4D", "#4D4D4D", "#B85DFF", "#B85DFF", "#C7C9C9", "#C7C9C9"]);
    }

    function test_selection_rule_data() {
        return [
            { tag: "normal", actived: false, enabled: true, highlighted: false, expected: "#000001" },
            { tag: "hovered", actived: false, enabled: true, highlighted: true, expected: "#000002" },
            { tag: "pressed", actived: true, enabled: true, highlighted: false, expected: "#000003" },
            { tag: "pressed and hovered", actived: true, enabled: true, highlighted: true, expected: "#000004" },
            { tag: "disabled", actived: false, enabled: false, highlighted: false, expected: "#000005" },
            { tag: "disabled and hovered", actived: false, enabled: false, highlighted: true, expected: "#000006" },
            // Checked or pressed wins over disabled.
            { tag: "checked while disabled", actived: true, enabled: false, highlighted: false, expected: "#000003" },
            { tag: "checked, disabled, hovered", actived: true, enabled: false, highlighted: true, expected: "#000004" }
        ];
    }

    function test_selection_rule(data) {
        const state = createTemporaryObject(_distinctComponent, _self);
        compare(String(state.select(data.actived, data.enabled, data.highlighted)), data.expected);
    }

    // Every state of the pages' entries, set and derived.
    function test_tool_style_data() {
        return [
            { tag: "button", colors: ["#4D4D4D", "#4D4D4D", "#B85DFF", "#B85DFF", "#C7C9C9", "#C7C9C9"] },
            { tag: "primarybuttonBgColor", colors: ["#B85DFF", "#D095FF", "#B85DFF", "#B85DFF", "#C7C9C9", "#C7C9C9"] },
            { tag: "secondaryButtonBgColor", colors: ["#00000000", "#C4C4C4", "#B85DFF", "#B85DFF", "#C7C9C9", "#C7C9C9"] },
            { tag: "primaryButtonTextColor", colors: ["#FFFFFF", "#FFFFFF", "#FFFFFF", "#FFFFFF", "#D2D2D2", "#D2D2D2"] },
            { tag: "secondaryButtonTextColor", colors: ["#22252A", "#FFFFFF", "#FFFFFF", "#FFFFFF", "#D2D2D2", "#D2D2D2"] },
            { tag: "textButtonBgBorderColor", colors: ["#C4C4C4", "#C4C4C4", "#C4C4C4", "#C4C4C4", "#00000000", "#00000000"] }
        ];
    }

    function test_tool_style(data) {
        compareStates(VFUStyle.colorState[data.tag], data.colors);
    }

    // The entries and sizes that the controls' defaults use.
    function test_control_set_style_data() {
        return [
            { tag: "button", colors: ["#4D4D4D", "#4D4D4D", "#B85DFF", "#B85DFF", "#C7C9C9", "#C7C9C9"] },
            { tag: "buttonBg", colors: ["#FFFFFF", "#CCCCCC", "#FFFFFF", "#FFFFFF", "#FFFFFF", "#FFFFFF"] },
            { tag: "textButtonBgColor", colors: ["#C4C4C4", "#C4C4C4", "#B85DFF", "#B85DFF", "#F0F0F0", "#F0F0F0"] },
            { tag: "textButtonTextColor", colors: ["#22252A", "#FFFFFF", "#FFFFFF", "#FFFFFF", "#D2D2D2", "#D2D2D2"] },
            { tag: "toolbarControlButtonBg", colors: ["#00000000", "#676768", "#B85DFF", "#B85DFF", "#00000000", "#00000000"] },
            { tag: "popupTextButtonBgBorderColor", colors: ["#C4C4C4", "#00000000", "#00000000", "#00000000", "#00000000", "#00000000"] }
        ];
    }

    function test_control_set_style(data) {
        compareStates(EsStyle.colorState[data.tag], data.colors);
    }

    function test_control_set_sizes() {
        compare(EsStyle.toolButtonWidth_normal, 66);
        compare(EsStyle.toolButtonWidth_large, 86);
        compare(EsStyle.buttonSize_normal, 44);
        compare(EsStyle.buttonSize_large, 54);
        compare(EsStyle.buttonIconSize_normal, 18);
        compare(EsStyle.buttonIconSize_large, 54);
    }
}
