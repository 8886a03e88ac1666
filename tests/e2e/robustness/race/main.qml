import QtQuick

// Main document of the single-instance race program: a window that hides
// itself again right after every show, so each activation a second start
// brings shows it once more and is counted in the log.
Window {
    id: _self

    width: 480
    height: 404
    visible: true
    title: "VistrelFWUpdate"

    property int shown: 0

    onVisibilityChanged: {
        console.warn("[TEST] visibility " + _self.visibility)
        if (_self.visibility !== Window.Hidden) {
            _self.shown += 1
            console.warn("[TEST] shown " + _self.shown)
            Qt.callLater(_self.hide)
        }
    }
}
