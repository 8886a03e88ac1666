import QtQuick
import ".."

// The text button of the pages.
EsButton {
    id: _self

    property EsColorState textColorState: EsStyle.colorState.textButtonTextColor

    implicitWidth: 368
    implicitHeight: 40
    width: _self.implicitWidth
    height: _self.implicitHeight
    font.pixelSize: 14
    backgroundColorState: EsStyle.colorState.textButtonBgColor

    contentItem: Text {
        text: _self.text
        font: _self.font
        color: _self.stateColor(_self.textColorState)
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
}
