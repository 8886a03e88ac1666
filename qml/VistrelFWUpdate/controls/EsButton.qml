import QtQuick
import QtQuick.Controls
import ".."

// Round button of the general control set: an optional tinted icon on a
// background, every colour taken from a colour state.
RoundButton {
    id: _self

    property real size: EsStyle.buttonSize_normal
    property real iconSize: EsStyle.buttonIconSize_normal
    property string iconPath: ""
    property string iconRoot: "/qml/VistrelFWUpdate/image/"
    property EsColorState colorState: EsStyle.colorState.button
    property EsColorState backgroundColorState: EsStyle.colorState.buttonBg
    property EsColorState backgroundBorderColorState: null
    // The focus ring shows whenever the button has the focus, not only
    // after a key moved it there: for the default choice of a page.
    property bool marksFocus: false

    // The state that picks a colour out of a colour state.
    readonly property bool isActived: _self.checked || _self.down

    function stateColor(colorState) {
        return colorState ? colorState.select(_self.isActived, _self.enabled, _self.highlighted)
                          : "transparent";
    }

    // Enter and Return click like Space, which the button handles itself.
    function handleKey(event) {
        if (event.key !== Qt.Key_Return && event.key !== Qt.Key_Enter)
            return;
        event.accepted = true;
        if (event.isAutoRepeat)
            return;
        if (_self.checkable)
            _self.toggle();
        _self.clicked();
    }

    implicitWidth: _self.size
    implicitHeight: _self.size
    width: _self.size
    height: _self.size
    padding: 0
    hoverEnabled: true
    highlighted: _self.hovered
    focusPolicy: Qt.StrongFocus
    activeFocusOnTab: true

    // Relative to this document, so the icon comes from the resources.
    icon.source: _self.iconPath === "" ? "" : Qt.resolvedUrl(_self.iconRoot + _self.iconPath)
    icon.width: _self.iconSize
    icon.height: _self.iconSize
    icon.color: _self.stateColor(_self.colorState)

    Accessible.role: Accessible.Button
    Accessible.name: _self.text

    Keys.onPressed: (event) => _self.handleKey(event)

    background: Rectangle {
        radius: _self.radius
        opacity: _self.enabled ? 1 : 0.3
        color: _self.stateColor(_self.backgroundColorState)
        border.width: _self.backgroundBorderColorState ? 1 : 0
        border.color: _self.stateColor(_self.backgroundBorderColorState)

        // Keyboard focus ring, outside the background so that the button
        // itself looks the same with and without it.
        Rectangle {
            anchors.fill: parent
            anchors.margins: -3
            radius: parent.radius + 3
            color: "transparent"
            border.width: 2
            border.color: "#B85DFF"
            visible: _self.visualFocus || (_self.marksFocus && _self.activeFocus)
        }
    }

    // A group that tracks its hovered button learns which one it is.
    onHoveredChanged: {
        const group = _self.ButtonGroup.group;
        if (!group || !("currentHoveredButton" in group))
            return;
        if (_self.hovered)
            group.currentHoveredButton = _self;
        else if (group.currentHoveredButton === _self)
            group.currentHoveredButton = null;
    }
}
