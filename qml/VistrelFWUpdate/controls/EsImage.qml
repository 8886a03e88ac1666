import QtQuick

// An image of the module's image folder, rasterised at the item's size.
Image {
    id: _self

    property string path: ""
    property string root: "/qml/VistrelFWUpdate/image/"
    // True from the first frame on whose layout is done: the window has
    // polished its items and is about to synchronise the frame. Before
    // that, a layout passes the item through sizes that would each be
    // decoded and thrown away.
    property bool placed: false

    Connections {
        target: _self.Window.window
        enabled: !_self.placed
        // On the interface thread, after the polish, before the sync: the
        // picture decoded now is in this very frame.
        function onAfterAnimating() { _self.placed = true; }
    }

    source: !_self.placed || _self.path === "" || _self.width <= 0 || _self.height <= 0
            ? "" : Qt.resolvedUrl(_self.root + _self.path)
    // One binding: a new size is one decode, not one per side. Uncached: the
    // pixmap cache would keep the decode of every size a layout passes
    // through until it settles.
    // Qt.size() is typed a QSizeF, which the property takes as a QSize.
    sourceSize: Qt.size(_self.width, _self.height) // qmllint disable type
    cache: false
}
