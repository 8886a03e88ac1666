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
    // Where the focus starts: the first of these controls that is enabled;
    // with none enabled, `focusFallback` (the page's message, so that a
    // screen reader reads what the page says), never the window's close
    // button. Tab then follows the reading order of the page's items.
    property list<Item> focusCandidates
    property Item focusFallback: null

    readonly property Item initialFocusItem: {
        for (let i = 0; i < focusCandidates.length; ++i) {
            if (focusCandidates[i].enabled)
                return focusCandidates[i];
        }
        return focusFallback;
    }
    readonly property Item windowFocusItem: Window.activeFocusItem
    // The item settleFocus() gave the focus to last.
    property Item settledFocusItem: null

    signal accepted()
    signal discarded()

    // Leaves a control the user moved to while it can act; otherwise (the
    // page's start, the focused control disabled, a control turning enabled
    // before the one the page chose) the focus goes where it starts.
    // Within the page only: a focus on the close button stays there.
    function settleFocus() {
        const target = _self.initialFocusItem;
        if (!target)
            return;
        const current = _self.windowFocusItem;
        if (_self.activeFocus && current && current !== _self && current !== _self.settledFocusItem
                && current.activeFocusOnTab && current.enabled)
            return;
        _self.settledFocusItem = target;
        target.focus = true;
    }

    width: 400
    height: 295
    background: null
    // The page loader is a focus scope; the page passes focus on to the
    // item settleFocus() chooses.
    focus: true

    Component.onCompleted: settleFocus()
    // The linter of Qt 6.4 takes Qt.callLater for a QJSValue property, not the method it is.
    onInitialFocusItemChanged: Qt.callLater(_self.settleFocus) // qmllint disable type
    // A disabled control drops its focus to the page.
    onWindowFocusItemChanged: {
        if (_self.windowFocusItem === _self)
            Qt.callLater(_self.settleFocus); // qmllint disable type
    }

    Keys.onEscapePressed: (event) => {
        event.accepted = _self.discardOnEscape;
        if (_self.discardOnEscape)
            _self.discarded();
    }
}
