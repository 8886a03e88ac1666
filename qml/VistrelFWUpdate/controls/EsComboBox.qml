import QtQuick
import QtQuick.Controls
// Imported explicitly: customising the combo box under the native style
// runs into a Qt issue, so this control always builds on the Material one.
import QtQuick.Controls.Material
import SvCameraUpdate.Controls

// Dark rounded combo box whose open popup joins its lower edge.
ComboBox {
    id: _self

    property real delegateTextLeftPadding: 16
    property real delegateHeight: 40
    property int displayDelegateNumber: 4
    property int delegateTextHorizontalAlignment: Text.AlignLeft

    readonly property real textLeftPadding: _self.delegateTextHorizontalAlignment === Text.AlignLeft
                                            ? _self.delegateTextLeftPadding : 0

    implicitWidth: _self.width
    implicitHeight: _self.height
    font.pixelSize: 14
    rightPadding: 16
    leftPadding: 0
    topPadding: 0
    bottomPadding: 0
    topInset: 0
    bottomInset: 0
    opacity: _self.enabled ? 1 : 0.5
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    activeFocusOnTab: true

    // A key on the closed box must not pick an entry: Qt's box steps
    // through the entries on the arrows, Home, End and typed letters and
    // reports every step as a pick (activated). Alt+Down or Alt+Up opens the
    // list, as Space does; in the open list the keys move the highlight and
    // Return or a click picks.
    Keys.onPressed: (event) => {
        if (_self.popup.visible)
            return;
        if ((event.key === Qt.Key_Down || event.key === Qt.Key_Up) && (event.modifiers & Qt.AltModifier)) {
            event.accepted = true;
            _self.popup.open();
            return;
        }
        switch (event.key) {
        case Qt.Key_Up:
        case Qt.Key_Down:
        case Qt.Key_Home:
        case Qt.Key_End:
            event.accepted = true;
            return;
        default:
            break;
        }
        // A printable character starts Qt's search, which picks as well.
        const code = event.text.length > 0 ? event.text.charCodeAt(0) : 0;
        if (code > 32 && code !== 127)
            event.accepted = true;
    }

    Accessible.role: Accessible.ComboBox
    Accessible.name: _self.displayText

    contentItem: Text {
        text: _self.displayText
        font: _self.font
        color: "#FFFFFF"
        verticalAlignment: Text.AlignVCenter
        horizontalAlignment: _self.delegateTextHorizontalAlignment
        elide: Text.ElideRight
        leftPadding: _self.textLeftPadding
        rightPadding: _self.indicator.width + _self.spacing
    }

    indicator: Image {
        x: _self.width - width - _self.rightPadding
        y: _self.topPadding + (_self.availableHeight - height) / 2
        width: 13
        height: 7
        sourceSize.width: 13
        sourceSize.height: 7
        source: "../image/combobox_indicator.svg"
    }

    background: VFURectShape {
        color: _self.pressed ? "#B85DFF" : "#22252A"
        // Square top corners while open, so the popup joins the box.
        topLeftRadius: _self.popup.visible ? 0 : 20
        topRightRadius: _self.popup.visible ? 0 : 20
        bottomLeftRadius: 20
        bottomRightRadius: 20

        // Keyboard focus ring, outside the box so its looks stay as they are.
        Rectangle {
            anchors.fill: parent
            anchors.margins: -3
            radius: 23
            color: "transparent"
            border.width: 2
            border.color: "#B85DFF"
            visible: _self.visualFocus && !_self.popup.visible
        }
    }

    // The linter of Qt 6.4 does not follow the document's ids into this
    // delegate (the engine does, and the combo box tests use them): its
    // unqualified check is off for the delegate alone.
    // qmllint disable unqualified
    delegate: ItemDelegate {
        id: _delegate

        width: _self.width
        height: _self.delegateHeight
        padding: 0
        hoverEnabled: true
        highlighted: _self.highlightedIndex === index
        text: _self.textRole ? (Array.isArray(_self.model) ? modelData[_self.textRole] : model[_self.textRole])
                             : modelData

        // The entry the keys have marked is a selected item for a screen
        // reader, as the pointer's entry is for the eye.
        Accessible.role: Accessible.ListItem
        Accessible.name: _delegate.text
        Accessible.selectable: true
        Accessible.selected: _delegate.highlighted

        contentItem: Text {
            text: _delegate.text
            color: "#FFFFFF"
            font: _self.font
            elide: Text.ElideRight
            horizontalAlignment: _self.delegateTextHorizontalAlignment
            verticalAlignment: Text.AlignVCenter
            leftPadding: _self.textLeftPadding
        }

        // The hover colour also marks the entry the arrow keys reached,
        // which Return picks.
        background: Rectangle {
            color: _delegate.hovered || _delegate.highlighted ? "#525253" : "transparent"
        }
    }

    // qmllint enable unqualified

    // The list and its scroll bar refer to each other by id, which makes the
    // popup be built with the combo box instead of when it first opens: one
    // small list, kept.
    popup: Popup { // qmllint disable deferred-property-id
        y: _self.height - 1
        width: _self.width
        height: _list.implicitHeight
        padding: 0

        contentItem: ListView { // qmllint disable deferred-property-id
            id: _list

            clip: true
            interactive: false
            topMargin: 8
            // A list that holds more than the shown entries ends in half an
            // entry, which tells that it scrolls.
            implicitHeight: Math.min(_self.displayDelegateNumber * _self.delegateHeight, _list.contentHeight)
                            + _self.delegateHeight / 2
            currentIndex: _self.highlightedIndex
            model: _self.popup.visible ? _self.delegateModel : null

            // The list itself does not flick; the wheel scrolls it by steps.
            // A handler takes only turns of its own orientation until it is
            // active, and then every turn: so the two split the turns between
            // them by their vertical part, and a sideways turn scrolls down.
            WheelHandler {
                target: null
                onWheel: (event) => {
                    if (event.angleDelta.y === 0 && event.pixelDelta.y === 0)
                        return;
                    if (event.angleDelta.y > 0)
                        _scrollBar.decrease();
                    else
                        _scrollBar.increase();
                }
            }
            WheelHandler {
                target: null
                orientation: Qt.Horizontal
                onWheel: (event) => {
                    if (event.angleDelta.y === 0 && event.pixelDelta.y === 0)
                        _scrollBar.increase();
                }
            }

            ScrollBar.vertical: ScrollBar {
                id: _scrollBar

                policy: _list.contentHeight > _list.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                // Nothing drawn behind the handle; an empty item rather than
                // null, because the style fades the background in and out.
                background: Item {}
                contentItem: Rectangle {
                    implicitWidth: 10
                    implicitHeight: _scrollBar.visualSize * _scrollBar.height
                    radius: width / 2
                    color: "#8022252A"
                }
            }
        }

        background: VFURectShape {
            color: "#676768"
            topLeftRadius: _self.delegateHeight / 3
            topRightRadius: _self.delegateHeight / 3
        }
    }
}
