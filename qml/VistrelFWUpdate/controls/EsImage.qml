import QtQuick

// An image of the module's image folder, rasterised at the item's size.
Image {
    id: _self

    property string path: ""
    property string root: "/qml/VistrelFWUpdate/image/"

    source: _self.path === "" ? "" : Qt.resolvedUrl(_self.root + _self.path)
    // One binding: a new size is one decode, not one per side. Uncached: the
    // pixmap cache would keep the decode of every size a layout passes
    // through until it settles.
    sourceSize: Qt.size(_self.width, _self.height)
    cache: false
}
