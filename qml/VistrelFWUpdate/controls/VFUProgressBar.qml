import QtQuick
import QtQuick.Controls

// Thin progress bar: a purple bar on a light grey track, value 0 to 1.
ProgressBar {
    id: _self

    property real contentWidth: _self.parent ? _self.parent.width - 2 * _self.padding : 0
    property real contentHeight: 6
    property real backgroundWidth: _self.parent ? _self.parent.width - 2 * _self.padding : 0
    property real backgroundHeight: 6

    from: 0
    to: 1

    // Qt 6.4 offers no value interface for a progress bar's accessible, so
    // the value reaches a screen reader as the description, in percent.
    Accessible.description: Math.round(_self.position * 100) + "%"

    background: Rectangle {
        implicitWidth: _self.backgroundWidth
        implicitHeight: _self.backgroundHeight
        color: "#EBEBEB"
        radius: 3
    }

    contentItem: Item {
        implicitWidth: _self.contentWidth
        implicitHeight: _self.contentHeight

        Rectangle {
            width: _self.visualPosition * parent.width
            height: _self.contentHeight
            radius: 2
            color: "#B85DFF"
        }
    }
}
