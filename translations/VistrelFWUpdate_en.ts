<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="en_US">
<context>
    <name>SvCameraFirmwareUpdateToolPrivate</name>
    <message>
        <source>device busy</source>
        <translation>device busy</translation>
    </message>
    <message>
        <source>device missing</source>
        <translation>device missing</translation>
    </message>
    <message>
        <source>device not found</source>
        <translation>device not found</translation>
    </message>
    <message>
        <source>more than one device</source>
        <translation>more than one device</translation>
    </message>
    <message>
        <source>update bin file error</source>
        <translation>update bin file error</translation>
    </message>
    <message>
        <source>update completed</source>
        <translation>update completed</translation>
    </message>
    <message>
        <source>update fail</source>
        <translation>update fail</translation>
    </message>
    <message>
        <source>update not proven</source>
        <translation>update not proven</translation>
    </message>
</context>
<context>
    <name>DeviceDetectedPage</name>
    <message>
        <source>Device</source>
        <translation>Device</translation>
    </message>
    <message>
        <source>Device anomaly detected, please reset the camera to factory settings first.</source>
        <translation>Device anomaly detected, please reset the camera to factory settings first.</translation>
    </message>
    <message>
        <source>Factory Reset</source>
        <translation>Factory Reset</translation>
    </message>
    <message>
        <source>Firmware</source>
        <translation>Firmware</translation>
    </message>
    <message>
        <source>More than one device detected. Please make sure only one device is plugged in.</source>
        <translation>More than one device detected. Please make sure only one device is plugged in.</translation>
    </message>
    <message>
        <source>The camera vendor's library is not installed: updating and resetting the camera are unavailable.</source>
        <translation>The camera vendor's library is not installed: updating and resetting the camera are unavailable.</translation>
    </message>
    <message>
        <source>This version is up to date.</source>
        <translation>This version is up to date.</translation>
    </message>
    <message>
        <source>Unable to check for the latest version due to network issues.</source>
        <translation>Unable to check for the latest version due to network issues.</translation>
    </message>
    <message>
        <source>Unable to find the device. Please unplug and replug your camera and try again.</source>
        <translation>Unable to find the device. Please unplug and replug your camera and try again.</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Update</translation>
    </message>
    <message>
        <source>Updates are available.</source>
        <translation>Updates are available.</translation>
    </message>
    <message>
        <source>vistrel Firmware Update</source>
        <translation>vistrel Firmware Update</translation>
    </message>
</context>
<context>
    <name>FirmwareUpdatePage</name>
    <message>
        <source>Checking for available updates</source>
        <translation>Checking for available updates</translation>
    </message>
    <message>
        <source>Please wait for a few minutes while checking for available updates.</source>
        <translation>Please wait for a few minutes while checking for available updates.</translation>
    </message>
</context>
<context>
    <name>ForceUpdatePage</name>
    <message>
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Factory Reset</source>
        <translation>Factory Reset</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>Reset</translation>
    </message>
    <message>
        <source>Reset factory settings will permanently erase all your personal settings. Are you sure you want to reset?</source>
        <translation>Reset factory settings will permanently erase all your personal settings. Are you sure you want to reset?</translation>
    </message>
</context>
<context>
    <name>UpdateFailPage</name>
    <message>
        <source>Another camera was plugged in, so the result of the update cannot be confirmed. Please unplug the other camera and check this camera's version.</source>
        <translation>Another camera was plugged in, so the result of the update cannot be confirmed. Please unplug the other camera and check this camera's version.</translation>
    </message>
    <message>
        <source>Another program is updating the camera. Please wait until it has finished.</source>
        <translation>Another program is updating the camera. Please wait until it has finished.</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>Reset Failed</source>
        <translation>Reset Failed</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>Retry</translation>
    </message>
    <message>
        <source>Unable to update due to device problem. Please unplug and replug your camera and try again.</source>
        <translation>Unable to update due to device problem. Please unplug and replug your camera and try again.</translation>
    </message>
    <message>
        <source>Update Failed</source>
        <translation>Update Failed</translation>
    </message>
</context>
<context>
    <name>UpdatePage</name>
    <message>
        <source>Please wait for a few minutes while the device is being reset. Kindly avoid unplugging it to prevent any potential damage.</source>
        <translation>The device is being reset now. Please do not unplug the device in case of any potential damage.</translation>
    </message>
    <message>
        <source>Resetting...</source>
        <translation>Resetting...</translation>
    </message>
    <message>
        <source>The device is updating now. Please do not uplug the device in case of any potential damage.</source>
        <translation>The device is updating now. Please do not unplug the device in case of any potential damage.</translation>
    </message>
    <message>
        <source>Updating...</source>
        <translation>Updating...</translation>
    </message>
</context>
<context>
    <name>UpdateSuccessPage</name>
    <message>
        <source>Close</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>Good news, your camera is on the initial version.</source>
        <translation>Good news, your camera has been successfully reset.</translation>
    </message>
    <message>
        <source>Good news, your camera is on the lastest version.</source>
        <translation>Good news, your camera is on the lastest version.</translation>
    </message>
    <message>
        <source>Reset Successfully</source>
        <translation>Reset Successfully</translation>
    </message>
    <message>
        <source>Update Successfully</source>
        <translation>Update Successfully</translation>
    </message>
</context>
<context>
    <name>WelcomePage</name>
    <message>
        <source>Start</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>vistrel Firmware Update</source>
        <translation>vistrel Firmware Update</translation>
    </message>
</context>
</TS>
