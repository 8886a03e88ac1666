import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import QtQuick.Window
import SvCameraUpdateContext 1.0
import "controls"

ApplicationWindow {
    id: _self

    readonly property real fixedWindowWidth: 480
    readonly property real fixedWindowHeight: 404
    readonly property alias toolItem: _toolItem
    // Followed so that a move to a screen with another ratio repaints.
    readonly property real screenDevicePixelRatio: Screen.devicePixelRatio
    // The context under which Qt's own catalog (installed beside the
    // program's) translates its standard words.
    readonly property string qtCatalogContext: "QPlatformTheme"

    function updateGeometry() {
        width = fixedWindowWidth;
        height = fixedWindowHeight;
    }

    // Without an explicit repaint the window keeps showing the former
    // ratio; one pending call per key, so a burst of changes is one repaint.
    function scheduleRepaint() {
        SvCameraUpdateContext.postUniqueLater(_self, "update", 1000, function() { _self.update(); });
        SvCameraUpdateContext.postUniqueLater(_self, "updateGeometry", 100, function() { _self.updateGeometry(); });
    }

    width: fixedWindowWidth
    height: fixedWindowHeight
    visible: true
    color: "transparent"
    flags: Qt.Window | Qt.FramelessWindowHint
    modality: Qt.ApplicationModal
    Material.background: "transparent"

    background: Rectangle {
        color: "#FFFFFF"
        border.color: "#C4C4C4"
        border.width: 1
        radius: 10
    }

    onScreenDevicePixelRatioChanged: scheduleRepaint()
    // A flashing run must not lose its window. With quitting on the last
    // closed window off, an accepted close only hides the window.
    onClosing: (close) => { close.accepted = !_toolItem.isBusy; }

    VFUDragArea {
        id: _dragArea

        anchors.fill: parent
        target: _self
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.topMargin: 17
        anchors.bottomMargin: 8
        anchors.leftMargin: 1
        anchors.rightMargin: 1
        spacing: 0

        EsButton {
            id: _closeButton

            objectName: "closeButton"
            Layout.preferredWidth: 24
            Layout.preferredHeight: 24
            Layout.alignment: Qt.AlignRight
            Layout.rightMargin: 17
            size: 24
            iconSize: 14
            enabled: !_toolItem.isBusy
            iconPath: enabled ? "btn_close.svg" : ""
            colorState: EsColorState {
                normal: "#000000"
                highlighted: "#C4C4C4"
                actived: "#B85DFF"
            }
            backgroundColorState: EsColorState {
                normal: "transparent"
            }
            // The button shows only an icon; a screen reader reads Qt's word.
            Accessible.name: qsTranslate(_self.qtCatalogContext, "Close")
            onClicked: Qt.quit()
        }

        VFUpdateTool {
            id: _toolItem

            Layout.fillWidth: true
            Layout.fillHeight: true
            focus: true
        }
    }
}
