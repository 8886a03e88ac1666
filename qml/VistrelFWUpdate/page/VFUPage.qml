import QtQuick
import QtQuick.Controls

// Base of every page: the title line of the main window shows `title`
// with `titleAlignment`; the flow reacts only to the page's signals.
Page {
    id: _self

    property int titleAlignment: Text.AlignLeft
    // Escape emits discarded(): for the pages whose negative action is a
    // way back (Cancel, Close).
    property bool discardOnEscape: false

    signal accepted()
    signal discarded()

    width: 400
    height: 295
    background: null
    // The page loader is a focus scope; the page passes focus on to the
    // button it marks with `focus: true`.
    focus: true

    Keys.onEscapePressed: (event) => {
        event.accepted = _self.discardOnEscape;
        if (_self.discardOnEscape)
            _self.discarded();
    }
}
