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

    readonly property VFUColorStates colorState: VFUColorStates {}
}
