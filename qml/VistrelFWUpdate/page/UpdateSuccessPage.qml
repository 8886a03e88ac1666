import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import ".."
import "../controls"

VFUPage {
    id: _self

    property int updateAction: VFUAppContext.ActionUpgrade

    readonly property bool isUpgrade: updateAction === VFUAppContext.ActionUpgrade

    title: isUpgrade ? qsTr("Update Successfully") : qsTr("Reset Successfully")
    discardOnEscape: true
    focusCandidates: [_closeButton]

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Text {
            id: _message

            objectName: "message"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.topMargin: 40
            font.pixelSize: VFUStyle.bodyTextSize
            color: VFUStyle.textColor
            wrapMode: Text.Wrap
            text: _self.isUpgrade ? qsTr("Good news, your camera is on the lastest version.")
                                  : qsTr("Good news, your camera is on the initial version.")
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        EsTextButton {
            id: _closeButton

            Layout.fillWidth: true
            Layout.preferredHeight: 40
            Layout.alignment: Qt.AlignBottom | Qt.AlignHCenter
            text: qsTr("Close")
            colorState: VFUStyle.colorState.button
            backgroundColorState: VFUStyle.colorState.secondaryButtonBgColor
            textColorState: VFUStyle.colorState.secondaryButtonTextColor
            backgroundBorderColorState: VFUStyle.colorState.textButtonBgBorderColor
            onClicked: _self.discarded()
        }
    }
}
