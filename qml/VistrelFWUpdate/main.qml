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
    // Followed so that a move to a screen with another ratio repaints.
    readonly property real screenDevicePixelRatio: Screen.devicePixelRatio
    // The context under which Qt's own catalog (installed beside the
    // program's) translates its words for quitting a program: the close
    // button quits, and its name must not be the pages' own "Close", which
    // only goes back.
    readonly property string qtQuitContext: "MAC_APPLICATION_MENU"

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

    // For the window system (the X11 title) and the screen reader.
    title: qsTranslate("WelcomePage", "vistrel Firmware Update")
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
    // A close request of the window system (Alt+F4, the taskbar) ends the
    // program as the close button does; a flashing run must not lose its
    // window. Quitting on the last closed window is off, so an accepted
    // close alone would only hide the window and leave the process running.
    onClosing: (close) => {
        close.accepted = !_toolItem.isBusy;
        if (close.accepted)
            Qt.quit();
    }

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
            // Material's insets would leave a 12 px background, and the focus
            // ring around it would cross the icon: the whole 24 px carry it.
            topInset: 0
            bottomInset: 0
            leftInset: 0
            rightInset: 0
            // The button shows only an icon; a screen reader reads Qt's words.
            Accessible.name: qsTranslate(_self.qtQuitContext, "Quit %1").arg(_self.title)
            onClicked: Qt.quit()
        }

        VFUpdateTool {
            id: _toolItem

            objectName: "toolItem"
            Layout.fillWidth: true
            Layout.fillHeight: true
            focus: true
        }
    }
}
