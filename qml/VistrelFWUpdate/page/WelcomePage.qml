import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import SvCameraUpdateContext 1.0
import ".."
import "../controls"

VFUPage {
    id: _self

    // Read once: a new choice takes effect only after the restart.
    readonly property string currentLanguage: {
        const code = SvCameraUpdateContext.setting("language", SvCameraUpdateContext.env("language"));
        return code === undefined || code === null ? "" : String(code);
    }

    function languageIndex(code) {
        for (let i = 0; i < _languageModel.count; ++i) {
            if (_languageModel.get(i).value === code)
                return i;
        }
        return -1;
    }

    // The selector's name for a screen reader in the language shown. The
    // program's catalogs do not hold the word, so it stands here beside the
    // language names, which are not translated either.
    readonly property var languageChoiceNames: ({
        "en": "Language", "zh_TW": "語言", "zh": "语言", "ja": "言語", "ko": "언어", "de": "Sprache", "fr": "Langue"
    })
    // The code as start-up chose the catalog: stored, else the system's.
    readonly property string shownLanguage: currentLanguage !== "" ? currentLanguage : Qt.locale().name
    readonly property string languageChoiceName: languageChoiceNames[shownLanguage]
                                                 || languageChoiceNames[shownLanguage.split("_")[0]]
                                                 || languageChoiceNames["en"]

    title: qsTr("vistrel Firmware Update")
    titleAlignment: Text.AlignHCenter
    focusCandidates: [_startButton, _languageSelector]

    // The language names are shown in their own language, never translated.
    ListModel {
        id: _languageModel

        ListElement { key: "English"; value: "en" }
        ListElement { key: "繁體中文"; value: "zh_TW" }
        ListElement { key: "简体中文"; value: "zh" }
        ListElement { key: "日本語"; value: "ja" }
        ListElement { key: "한국어"; value: "ko" }
        ListElement { key: "Deutsch"; value: "de" }
        ListElement { key: "Français"; value: "fr" }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        EsImage {
            id: _productImage

            Layout.fillWidth: true
            Layout.fillHeight: true
            // The space the column leaves, whatever the image's own size:
            // with its decoded size as its preference, each decode would
            // move the layout and so cause the next one.
            Layout.preferredWidth: 0
            Layout.preferredHeight: 0
            Layout.topMargin: 40
            path: "vistrel.png"
            fillMode: Image.PreserveAspectFit
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 90
            Layout.alignment: Qt.AlignBottom | Qt.AlignHCenter
            spacing: 10

            EsTextButton {
                id: _startButton

                Layout.alignment: Qt.AlignHCenter
                text: qsTr("Start")
                colorState: VFUStyle.colorState.button
                backgroundColorState: VFUStyle.colorState.primarybuttonBgColor
                textColorState: VFUStyle.colorState.primaryButtonTextColor
                onClicked: _self.accepted()
            }

            EsComboBox {
                id: _languageSelector

                objectName: "languageSelector"
                Layout.alignment: Qt.AlignHCenter
                width: 368
                height: 40
                model: _languageModel
                textRole: "key"
                valueRole: "value"
                delegateTextHorizontalAlignment: Text.AlignHCenter
                Accessible.name: displayText === "" ? _self.languageChoiceName
                                                    : _self.languageChoiceName + ": " + displayText
                Component.onCompleted: currentIndex = _self.languageIndex(_self.currentLanguage)
                // Also a pick of the entry already shown stores it and restarts.
                onActivated: (index) => {
                    SvCameraUpdateContext.setSetting("language", _languageModel.get(index).value);
                    SvCameraUpdateContext.restartApplication();
                    // Still here when the choice could not be stored (the
                    // restart is refused and said): the window stays in its
                    // language, and so does the selector.
                    currentIndex = _self.languageIndex(_self.currentLanguage);
                }
            }
        }
    }
}
