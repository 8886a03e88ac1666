<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="en_US">
<context>
    <name>SvCameraFirmwareUpdateToolPrivate</name>
    <message>
        <source>device busy</source>
        <translation>设备忙</translation>
    </message>
    <message>
        <source>device missing</source>
        <translation>设备丢失</translation>
    </message>
    <message>
        <source>device not found</source>
        <translation>找不到设备</translation>
    </message>
    <message>
        <source>more than one device</source>
        <translation>多个设备</translation>
    </message>
    <message>
        <source>update bin file error</source>
        <translation>更新bin文件错误</translation>
    </message>
    <message>
        <source>update completed</source>
        <translation>更新完成</translation>
    </message>
    <message>
        <source>update fail</source>
        <translation>更新失败</translation>
    </message>
    <message>
        <source>update not proven</source>
        <translation>无法确认更新</translation>
    </message>
</context>
<context>
    <name>DeviceDetectedPage</name>
    <message>
        <source>Device</source>
        <translation>设备</translation>
    </message>
    <message>
        <source>Device anomaly detected, please reset the camera to factory settings first.</source>
        <translation>检测到设备异常，请先将相机恢复原厂设置。</translation>
    </message>
    <message>
        <source>Factory Reset</source>
        <translation>恢复原厂设置</translation>
    </message>
    <message>
        <source>Firmware</source>
        <translation>固件</translation>
    </message>
    <message>
        <source>More than one device detected. Please make sure only one device is plugged in.</source>
        <translation>检测到多台设备，请确保只插入一台设备。</translation>
    </message>
    <message>
        <source>The camera vendor's library is not installed: updating and resetting the camera are unavailable.</source>
        <translation>未安装摄像头厂商的库：无法更新或重置摄像头。</translation>
    </message>
    <message>
        <source>This version is up to date.</source>
        <translation>已更新至最新版本</translation>
    </message>
    <message>
        <source>Unable to check for the latest version due to network issues.</source>
        <translation>由于网络异常，无法检查是否有可用更新。</translation>
    </message>
    <message>
        <source>Unable to find the device. Please unplug and replug your camera and try again.</source>
        <translation>找不到设备。请移除并重新插入您的相机，然后重新尝试一次。</translation>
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
        <translation>vistrel 固件更新</translation>
    </message>
</context>
<context>
    <name>FirmwareUpdatePage</name>
    <message>
        <source>Checking for available updates</source>
        <translation>检查可用更新</translation>
    </message>
    <message>
        <source>Please wait for a few minutes while checking for available updates.</source>
        <translation>正在检查可用更新，请稍后几分钟。</translation>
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
        <translation>恢复原厂设置</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>重置</translation>
    </message>
    <message>
        <source>Reset factory settings will permanently erase all your personal settings. Are you sure you want to reset?</source>
        <translation>恢复原厂设置将永久删除您的所有个人设置。您确定要重置吗？</translation>
    </message>
</context>
<context>
    <name>UpdateFailPage</name>
    <message>
        <source>Another camera was plugged in, so the result of the update cannot be confirmed. Please unplug the other camera and check this camera's version.</source>
        <translation>已插入另一台相机，因此无法确认更新结果。请移除另一台相机，然后检查此相机的版本。</translation>
    </message>
    <message>
        <source>Another program is updating the camera. Please wait until it has finished.</source>
        <translation>另一个程序正在更新相机。请等待其完成。</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>关闭</translation>
    </message>
    <message>
        <source>Reset Failed</source>
        <translation>重置失败</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>重试</translation>
    </message>
    <message>
        <source>Unable to update due to device problem. Please unplug and replug your camera and try again.</source>
        <translation>由于设备问题无法更新。请移除并重新插入您的相机，然后重新尝试一次。</translation>
    </message>
    <message>
        <source>Update Failed</source>
        <translation>更新失败</translation>
    </message>
</context>
<context>
    <name>UpdatePage</name>
    <message>
        <source>Please wait for a few minutes while the device is being reset. Kindly avoid unplugging it to prevent any potential damage.</source>
        <translation>设备正在重置中，请勿移除设备，以防止任何可能的损坏。</translation>
    </message>
    <message>
        <source>Resetting...</source>
        <translation>正在重置...</translation>
    </message>
    <message>
        <source>The device is updating now. Please do not uplug the device in case of any potential damage.</source>
        <translation>设备正在更新中，请勿移除设备，以防止任何可能的损坏。</translation>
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
        <translation>关闭</translation>
    </message>
    <message>
        <source>Good news, your camera is on the initial version.</source>
        <translation>好消息，您的相机已重置成功。</translation>
    </message>
    <message>
        <source>Good news, your camera is on the lastest version.</source>
        <translation>好消息，您的相机已经是最新版本了。</translation>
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
        <translation>开始</translation>
    </message>
    <message>
        <source>vistrel Firmware Update</source>
        <translation>vistrel 固件更新</translation>
    </message>
</context>
</TS>
