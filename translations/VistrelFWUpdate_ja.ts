<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP" sourcelanguage="en_US">
<context>
    <name>SvCameraFirmwareUpdateToolPrivate</name>
    <message>
        <source>device busy</source>
        <translation>デバイス使用中</translation>
    </message>
    <message>
        <source>device missing</source>
        <translation>デバイスがありません</translation>
    </message>
    <message>
        <source>device not found</source>
        <translation>デバイスが見つかりません</translation>
    </message>
    <message>
        <source>more than one device</source>
        <translation>複数のデバイス</translation>
    </message>
    <message>
        <source>update bin file error</source>
        <translation>BINファイルの更新エラー</translation>
    </message>
    <message>
        <source>update completed</source>
        <translation>アップデート完了</translation>
    </message>
    <message>
        <source>update fail</source>
        <translation>アップデート失敗</translation>
    </message>
    <message>
        <source>update not proven</source>
        <translation>更新を確認できません</translation>
    </message>
</context>
<context>
    <name>DeviceDetectedPage</name>
    <message>
        <source>Device</source>
        <translation>デバイス</translation>
    </message>
    <message>
        <source>Device anomaly detected, please reset the camera to factory settings first.</source>
        <translation>デバイスの異常が検出されました。最初にカメラを工場出荷時の設定にリセットしてください。</translation>
    </message>
    <message>
        <source>Factory Reset</source>
        <translation>工場出荷時の設定へリセット</translation>
    </message>
    <message>
        <source>Firmware</source>
        <translation>ファームウェア</translation>
    </message>
    <message>
        <source>More than one device detected. Please make sure only one device is plugged in.</source>
        <translation>複数のデバイスが検出されました。接続されているデバイスが 1 つだけであることを確認してください。</translation>
    </message>
    <message>
        <source>The camera vendor's library is not installed: updating and resetting the camera are unavailable.</source>
        <translation>カメラメーカーのライブラリがインストールされていないため、カメラの更新とリセットは利用できません。</translation>
    </message>
    <message>
        <source>This version is up to date.</source>
        <translation>このバージョンは最新です。</translation>
    </message>
    <message>
        <source>Unable to check for the latest version due to network issues.</source>
        <translation>ネットワークの異常のため、利用可能な更新があるかどうかをチェックできません。</translation>
    </message>
    <message>
        <source>Unable to find the device. Please unplug and replug your camera and try again.</source>
        <translation>デバイスが見つかりません。カメラのプラグを抜き差ししてから、もう一度お試しください。</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>アップデート</translation>
    </message>
    <message>
        <source>Updates are available.</source>
        <translation>アップデートが利用可能です</translation>
    </message>
    <message>
        <source>vistrel Firmware Update</source>
        <translation>vistrel ファームウェア アップデート</translation>
    </message>
</context>
<context>
    <name>FirmwareUpdatePage</name>
    <message>
        <source>Checking for available updates</source>
        <translation>利用可能な更新をチェックします</translation>
    </message>
    <message>
        <source>Please wait for a few minutes while checking for available updates.</source>
        <translation>利用可能な更新をチェックしていますので、数分お待ちください。</translation>
    </message>
</context>
<context>
    <name>ForceUpdatePage</name>
    <message>
        <source>Cancel</source>
        <translation>キャンセル</translation>
    </message>
    <message>
        <source>Factory Reset</source>
        <translation>工場出荷時の設定へリセット</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>リセット</translation>
    </message>
    <message>
        <source>Reset factory settings will permanently erase all your personal settings. Are you sure you want to reset?</source>
        <translation>工場出荷時の設定にリセットすると、すべての個人設定が完全&#x200b;&#x200b;に消去されます。リセットしてもよろしいですか?</translation>
    </message>
</context>
<context>
    <name>UpdateFailPage</name>
    <message>
        <source>Another camera was plugged in, so the result of the update cannot be confirmed. Please unplug the other camera and check this camera's version.</source>
        <translation>別のカメラが接続されたため、更新の結果を確認できません。もう一方のカメラを取り外してから、このカメラのバージョンを確認してください。</translation>
    </message>
    <message>
        <source>Another program is updating the camera. Please wait until it has finished.</source>
        <translation>別のプログラムがカメラを更新しています。完了するまでお待ちください。</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>閉じる</translation>
    </message>
    <message>
        <source>Reset Failed</source>
        <translation>リセットに失敗しました</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>リトライ</translation>
    </message>
    <message>
        <source>Unable to update due to device problem. Please unplug and replug your camera and try again.</source>
        <translation>デバイスに問題があるため更新できません。カメラのプラグを抜き差ししてから、もう一度お試しください。</translation>
    </message>
    <message>
        <source>Update Failed</source>
        <translation>アップデートに失敗しました</translation>
    </message>
</context>
<context>
    <name>UpdatePage</name>
    <message>
        <source>Please wait for a few minutes while the device is being reset. Kindly avoid unplugging it to prevent any potential damage.</source>
        <translation>デバイスがリセットされるまでお待ちください。損傷を防ぐため、デバイスのプラグを抜かないでください。</translation>
    </message>
    <message>
        <source>Resetting...</source>
        <translation>リセット中...</translation>
    </message>
    <message>
        <source>The device is updating now. Please do not uplug the device in case of any potential damage.</source>
        <translation>デバイスの更新中です。しばらくお待ちください。損傷を防ぐため、デバイスのプラグを抜かないでください。</translation>
    </message>
    <message>
        <source>Updating...</source>
        <translation>更新中...</translation>
    </message>
</context>
<context>
    <name>UpdateSuccessPage</name>
    <message>
        <source>Close</source>
        <translation>閉じる</translation>
    </message>
    <message>
        <source>Good news, your camera is on the initial version.</source>
        <translation>おめでとうございます。カメラは正常にリセットされました。</translation>
    </message>
    <message>
        <source>Good news, your camera is on the lastest version.</source>
        <translation>良い知らせです。カメラは最新バージョンです。</translation>
    </message>
    <message>
        <source>Reset Successfully</source>
        <translation>リセット成功</translation>
    </message>
    <message>
        <source>Update Successfully</source>
        <translation>更新が成功しました</translation>
    </message>
</context>
<context>
    <name>WelcomePage</name>
    <message>
        <source>Start</source>
        <translation>はじめる</translation>
    </message>
    <message>
        <source>vistrel Firmware Update</source>
        <translation>vistrel ファームウェア アップデート</translation>
    </message>
</context>
</TS>
