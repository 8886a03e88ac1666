pragma Singleton
// QtQuick provides the color type.
import QtQuick

// Colours and sizes of the general control set. An entry sets only the
// states that differ from the EsColorState defaults.
QtObject {
    id: _self

    readonly property real toolButtonWidth_normal: 66
    readonly property real toolButtonWidth_large: 86
    readonly property real buttonSize_normal: 44
    readonly property real buttonSize_large: 54
    readonly property real buttonIconSize_normal: 18
    readonly property real buttonIconSize_large: 54

    readonly property EsColorStates colorState: EsColorStates {}
}
