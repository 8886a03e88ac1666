// QtQuick provides the color type.
import QtQuick

// The tool's own colour states (VFUStyle.colorState): a type of its own, so that
// each entry's type is known where it is used.
QtObject {
    readonly property EsColorState button: EsColorState {
        normal: "#4D4D4D"
        actived: "#B85DFF"
        disabled: "#C7C9C9"
    }
    readonly property EsColorState primarybuttonBgColor: EsColorState {
        normal: "#B85DFF"
        highlighted: "#D095FF"
        disabled: "#C7C9C9"
    }
    readonly property EsColorState secondaryButtonBgColor: EsColorState {
        normal: "transparent"
        highlighted: "#C4C4C4"
        actived: "#B85DFF"
        disabled: "#C7C9C9"
    }
    readonly property EsColorState primaryButtonTextColor: EsColorState {
        normal: "#FFFFFF"
        disabled: "#D2D2D2"
    }
    readonly property EsColorState secondaryButtonTextColor: EsColorState {
        normal: "#22252A"
        highlighted: "#FFFFFF"
        actived: "#FFFFFF"
        disabled: "#D2D2D2"
    }
    readonly property EsColorState textButtonBgBorderColor: EsColorState {
        normal: "#C4C4C4"
        disabled: "transparent"
    }
}
