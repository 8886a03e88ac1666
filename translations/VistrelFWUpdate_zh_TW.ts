<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_TW" sourcelanguage="en_US">
<context>
    <name>SvCameraFirmwareUpdateToolPrivate</name>
    <message>
        <source>device busy</source>
        <translation>設備忙碌中</translation>
    </message>
    <message>
        <source>device missing</source>
        <translation>設備遺失</translation>
    </message>
    <message>
        <source>device not found</source>
        <translation>找不到設備</translation>
    </message>
    <message>
        <source>more than one device</source>
        <translation>多個設備</translation>
    </message>
    <message>
        <source>update bin file error</source>
        <translation>更新bin文件錯誤</translation>
    </message>
    <message>
        <source>update completed</source>
        <translation>更新完成</translation>
    </message>
    <message>
        <source>update fail</source>
        <translation>更新失敗</translation>
    </message>
    <message>
        <source>update not proven</source>
        <translation>無法確認更新</translation>
    </message>
</context>
<context>
    <name>DeviceDetectedPage</name>
    <message>
        <source>Device</source>
        <translation>設備</translation>
    </message>
    <message>
        <source>Device anomaly detected, please reset the camera to factory settings first.</source>
        <translation>偵測到設備異常，請先將相機恢復原廠設定。</translation>
    </message>
    <message>
        <source>Factory Reset</source>
        <translation>恢復原廠設定</translation>
    </message>
    <message>
        <source>Firmware</source>
        <translation>韌體</translation>
    </message>
    <message>
        <source>More than one device detected. Please make sure only one device is plugged in.</source>
        <translation>偵測到多台設備，請確保只插入一台設備。</translation>
    </message>
    <message>
        <source>The camera vendor's library is not installed: updating and resetting the camera are unavailable.</source>
        <translation>未安裝攝影機廠商的程式庫：無法更新或重設攝影機。</translation>
    </message>
    <message>
        <source>This version is up to date.</source>
        <translation>已更新至最新版本</translation>
    </message>
    <message>
        <source>Unable to check for the latest version due to network issues.</source>
        <translation>由於網路異常，無法檢查是否有可用更新。</translation>
    </message>
    <message>
        <source>Unable to find the device. Please unplug and replug your camera and try again.</source>
        <translation>找不到設備。請移除並重新插入您的相機，然後重新嘗試一次。</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>更新</translation>
    </message>
    <message>
        <source>Updates are available.</source>
        <translation>有可用更新</translation>
    </message>
    <message>
        <source>vistrel Firmware Update</source>
        <translation>vistrel 韌體更新</translation>
    </message>
</context>
<context>
    <name>FirmwareUpdatePage</name>
    <message>
        <source>Checking for available updates</source>
        <translation>檢查可用更新</translation>
    </message>
    <message>
        <source>Please wait for a few minutes while checking for available updates.</source>
        <translation>正在檢查可用更新，請稍後幾分鐘。</translation>
    </message>
</context>
<context>
    <name>ForceUpdatePage</name>
    <message>
        <source>Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>Factory Reset</source>
        <translation>恢復原廠設定</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>重置</translation>
    </message>
    <message>
        <source>Reset factory settings will permanently erase all your personal settings. Are you sure you want to reset?</source>
        <translation>恢復原廠設定將永久刪除您的所有個人設定。您確定要重置嗎？</translation>
    </message>
</context>
<context>
    <name>UpdateFailPage</name>
    <message>
        <source>Another camera was plugged in, so the result of the update cannot be confirmed. Please unplug the other camera and check this camera's version.</source>
        <translation>已插入另一台相機，因此無法確認更新結果。請移除另一台相機，然後檢查此相機的版本。</translation>
    </message>
    <message>
        <source>Another program is updating the camera. Please wait until it has finished.</source>
        <translation>另一個程式正在更新相機。請等待其完成。</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>關閉</translation>
    </message>
    <message>
        <source>Reset Failed</source>
        <translation>重置失敗</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>重試</translation>
    </message>
    <message>
        <source>Unable to update due to device problem. Please unplug and replug your camera and try again.</source>
        <translation>由於設備問題無法更新。 請移除並重新插入您的相機，然後重新嘗試一次。</translation>
    </message>
    <message>
        <source>Update Failed</source>
        <translation>更新失敗</translation>
    </message>
</context>
<context>
    <name>UpdatePage</name>
    <message>
        <source>Please wait for a few minutes while the device is being reset. Kindly avoid unplugging it to prevent any potential damage.</source>
        <translation>設備正在重置中，請勿移除設備，以防止任何可能的損壞。</translation>
    </message>
    <message>
        <source>Resetting...</source>
        <translation>正在重置…</translation>
    </message>
    <message>
        <source>The device is updating now. Please do not uplug the device in case of any potential damage.</source>
        <translation>設備正在更新中，請勿移除設備，以防止任何可能的損壞。</translation>
    </message>
    <message>
        <source>Updating...</source>
        <translation>更新中…</translation>
    </message>
</context>
<context>
    <name>UpdateSuccessPage</name>
    <message>
        <source>Close</source>
        <translation>關閉</translation>
    </message>
    <message>
        <source>Good news, your camera is on the initial version.</source>
        <translation>好消息，您的相機已重置成功。</translation>
    </message>
    <message>
        <source>Good news, your camera is on the lastest version.</source>
        <translation>好消息，您的相機已經是最新版本了。</translation>
    </message>
    <message>
        <source>Reset Successfully</source>
        <translation>重置成功</translation>
    </message>
    <message>
        <source>Update Successfully</source>
        <translation>更新成功</translation>
    </message>
</context>
<context>
    <name>WelcomePage</name>
    <message>
        <source>Start</source>
        <translation>開始</translation>
    </message>
    <message>
        <source>vistrel Firmware Update</source>
        <translation>vistrel 韌體更新</translation>
    </message>
</context>
</TS>
