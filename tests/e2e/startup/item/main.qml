import QtQuick

// A root object that is not a window: the tool must end with exit code 2.
Item {
    width: 480
    height: 404
}
