import QtQuick

// An image of the module's image folder, rasterised at the item's size.
Image {
    id: _self

    property string path: ""
    property string root: "/qml/VistrelFWUpdate/image/"

    source: _self.path === "" ? "" : Qt.resolvedUrl(_self.root + _self.path)
    sourceSize.width: _self.width
    sourceSize.height: _self.height
}
