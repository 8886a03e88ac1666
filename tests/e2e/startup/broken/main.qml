import QtQuick

// Does not compile (the element is never closed): the tool must end with exit code 1.
Window {
    width: 480
    height: 404
    visible: true
