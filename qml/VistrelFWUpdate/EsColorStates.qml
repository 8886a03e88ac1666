// QtQuick provides the color type.
import QtQuick

// The colour states of the general control set (EsStyle.colorState): a type of its own, so that
// each entry's type is known where it is used.
QtObject {
    readonly property EsColorState button: EsColorState {
        normal: "#4D4D4D"
        actived: "#B85DFF"
        disabled: "#C7C9C9"
    }
    readonly property EsColorState buttonBg: EsColorState {
        normal: "#FFFFFF"
        highlighted: "#CCCCCC"
    }
    readonly property EsColorState textButtonBgColor: EsColorState {
        normal: "#C4C4C4"
        actived: "#B85DFF"
        disabled: "#F0F0F0"
    }
    readonly property EsColorState textButtonTextColor: EsColorState {
        normal: "#22252A"
        highlighted: "#FFFFFF"
        actived: "#FFFFFF"
        disabled: "#D2D2D2"
    }
    readonly property EsColorState toolButton: EsColorState {
        normal: "#4D4D4D"
        actived: "#FFFFFF"
        disabled: "#C7C9C9"
    }
    readonly property EsColorState toolButtonBg: EsColorState {
        normal: "#C4C4C4"
        highlighted: "#979797"
        actived: "#787979"
        disabled: "#E4E7E7"
    }
    readonly property EsColorState functionButton: EsColorState {
        normal: "#FFFFFF"
    }
    readonly property EsColorState functionButtonBg: EsColorState {
        normal: "#333038"
        actived: "#B85DFF"
    }
    readonly property EsColorState toolbarControlButton: EsColorState {
        normal: "#FFFFFF"
        disabled: "#ADAEAE"
    }
    readonly property EsColorState toolbarControlButtonBg: EsColorState {
        normal: "transparent"
        highlighted: "#676768"
        actived: "#B85DFF"
    }
    readonly property EsColorState settingTextButtonBgColor: EsColorState {
        normal: "#B85DFF"
        highlighted: "#D095FF"
        disabled: "#F0F0F0"
    }
    readonly property EsColorState settingTextButtonTextColor: EsColorState {
        normal: "#FFFFFF"
        disabled: "#D2D2D2"
    }
    readonly property EsColorState popupTextButtonBgColor: EsColorState {
        normal: "#FFFFFF"
        highlighted: "#B85DFF"
        actived: "#B85DFF"
        disabled: "#F0F0F0"
    }
    readonly property EsColorState popupTextButtonBgBorderColor: EsColorState {
        normal: "#C4C4C4"
        highlighted: "transparent"
        actived: "transparent"
        disabled: "transparent"
    }
    readonly property EsColorState popupTextButtonTextColor: EsColorState {
        normal: "#22252A"
        highlighted: "#FFFFFF"
        actived: "#FFFFFF"
        disabled: "#D2D2D2"
    }
    readonly property EsColorState sliderButton: EsColorState {
        normal: "#FFFFFF"
        actived: "#B85DFF"
    }
    readonly property EsColorState progressBar: EsColorState {
        normal: "#B85DFF"
    }
    readonly property EsColorState progressBarBg: EsColorState {
        normal: "#EBEBEB"
    }
    readonly property EsColorState checkbox: EsColorState {
        normal: "transparent"
        actived: "#FFFFFF"
    }
    readonly property EsColorState checkboxBg: EsColorState {
        normal: "#FFFFFF"
        actived: "#B85DFF"
    }
}
