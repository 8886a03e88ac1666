// QtQuick provides the color type.
import QtQuick

// The colours of one part of a control by state. Each colour defaults to
// another through a live binding, so an entry sets only what differs.
QtObject {
    id: _self

    property color normal: "#FFFFFF"
    property color highlighted: _self.normal
    property color actived: _self.normal
    property color activedHighlighted: _self.actived
    property color disabled: _self.normal
    property color disabledHighlighted: _self.disabled

    // The colour for a control's state: checked or pressed first, then
    // disabled, then the plain state; each with its highlighted variant.
    function select(isActived, isEnabled, isHighlighted) {
        if (isActived)
            return isHighlighted ? _self.activedHighlighted : _self.actived;
        if (!isEnabled)
            return isHighlighted ? _self.disabledHighlighted : _self.disabled;
        return isHighlighted ? _self.highlighted : _self.normal;
    }
}
