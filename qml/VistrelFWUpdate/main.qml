import QtQuick
import QtQuick.Controls
import SvCameraUpdateContext 1.0

ApplicationWindow {
    id: _self

    width: 480
    height: 404
    minimumWidth: 480
    maximumWidth: 480
    minimumHeight: 404
    maximumHeight: 404
    visible: true
    title: "VistrelFWUpdate"
    color: "#FFFFFF"

    Label {
        anchors.centerIn: parent
        text: "VistrelFWUpdate"
        font.pixelSize: 20
    }
}
