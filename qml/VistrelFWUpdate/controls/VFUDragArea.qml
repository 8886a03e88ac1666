import QtQuick

// Moves its target (a window) by the mouse's movement while pressed. The
// area moves with the window, so the press point stays under the cursor.
MouseArea {
    id: _self

    property var target: null
    property point lastPt

    onPressed: (mouse) => { _self.lastPt = Qt.point(mouse.x, mouse.y); }
    onPositionChanged: (mouse) => {
        if (!_self.pressed || !_self.target)
            return;
        _self.target.x += mouse.x - _self.lastPt.x;
        _self.target.y += mouse.y - _self.lastPt.y;
    }
}
