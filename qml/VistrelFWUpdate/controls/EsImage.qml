import QtQuick

// An image of the module's image folder, rasterised at the item's size.
Image {
    id: _self

    property string path: ""
    property string root: "/qml/VistrelFWUpdate/image/"

    // No source until the item has a size: a decode at the natural size
    // (sourceSize 0 × 0) would be thrown away by the layout's first pass.
    source: _self.path === "" || _self.width <= 0 || _self.height <= 0 ? ""
                                                                      : Qt.resolvedUrl(_self.root + _self.path)
    // One binding: a new size is one decode, not one per side. Uncached: the
    // pixmap cache would keep the decode of every size a layout passes
    // through until it settles.
    sourceSize: Qt.size(_self.width, _self.height)
    cache: false
}
