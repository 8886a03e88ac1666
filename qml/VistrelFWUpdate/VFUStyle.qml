pragma Singleton
// QtQuick provides the color type.
import QtQuick

// The tool's own colour states, used by the pages' buttons.
QtObject {
    id: _self

    // Texts of the pages and the title line.
    readonly property color textColor: "#4D4D4D"
    readonly property color warningTextColor: "#B85DFF"
    readonly property real titleTextSize: 24
    readonly property real bodyTextSize: 18
    readonly property real warningTextSize: 14

    readonly property QtObject colorState: QtObject {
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
}
