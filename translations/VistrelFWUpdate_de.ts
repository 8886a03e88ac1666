<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE" sourcelanguage="en_US">
<context>
    <name>SvCameraFirmwareUpdateToolPrivate</name>
    <message>
        <source>device busy</source>
        <translation>Gerät belegt</translation>
    </message>
    <message>
        <source>device missing</source>
        <translation>Gerät fehlt</translation>
    </message>
    <message>
        <source>device not found</source>
        <translation>Gerät nicht gefunden</translation>
    </message>
    <message>
        <source>more than one device</source>
        <translation>mehr als ein Gerät</translation>
    </message>
    <message>
        <source>update bin file error</source>
        <translation>Fehler beim Aktualisieren der Bin-Datei</translation>
    </message>
    <message>
        <source>update completed</source>
        <translation>Update abgeschlossen</translation>
    </message>
    <message>
        <source>update fail</source>
        <translation>Update fehlgeschlagen</translation>
    </message>
    <message>
        <source>update not proven</source>
        <translation>Update nicht bestätigt</translation>
    </message>
</context>
<context>
    <name>DeviceDetectedPage</name>
    <message>
        <source>Device</source>
        <translation>Gerät</translation>
    </message>
    <message>
        <source>Device anomaly detected, please reset the camera to factory settings first.</source>
        <translation>Geräteanomalie erkannt, bitte setzen Sie die Kamera zuerst auf die Werkseinstellungen zurück.</translation>
    </message>
    <message>
        <source>Factory Reset</source>
        <translation>Werkseinstellungen zurückgesetzt</translation>
    </message>
    <message>
        <source>Firmware</source>
        <translation>Firmware</translation>
    </message>
    <message>
        <source>More than one device detected. Please make sure only one device is plugged in.</source>
        <translation>Mehr als ein Gerät erkannt. Stellen Sie sicher, dass nur ein Gerät angeschlossen ist.</translation>
    </message>
    <message>
        <source>The camera vendor's library is not installed: updating and resetting the camera are unavailable.</source>
        <translation>Die Bibliothek des Kameraherstellers ist nicht installiert: Aktualisieren und Zurücksetzen der Kamera sind nicht verfügbar.</translation>
    </message>
    <message>
        <source>This version is up to date.</source>
        <translation>Diese Version ist aktuell.</translation>
    </message>
    <message>
        <source>Unable to check for the latest version due to network issues.</source>
        <translation>Aufgrund einer Netzwerkstörung können keine verfügbaren Updates überprüft werden.</translation>
    </message>
    <message>
        <source>Unable to find the device. Please unplug and replug your camera and try again.</source>
        <translation>Das Gerät kann nicht gefunden werden. Trennen Sie die Kamera, schließen Sie sie wieder an und versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>aktualisieren</translation>
    </message>
    <message>
        <source>Updates are available.</source>
        <translation>Aktualisierungen sind verfügbar.</translation>
    </message>
    <message>
        <source>vistrel Firmware Update</source>
        <translation>Vistrel-Firmware-Update</translation>
    </message>
</context>
<context>
    <name>FirmwareUpdatePage</name>
    <message>
        <source>Checking for available updates</source>
        <translation>Überprüfen Sie verfügbare Updates</translation>
    </message>
    <message>
        <source>Please wait for a few minutes while checking for available updates.</source>
        <translation>Überprüfung auf verfügbare Updates läuft, bitte warten Sie einige Minuten.</translation>
    </message>
</context>
<context>
    <name>ForceUpdatePage</name>
    <message>
        <source>Cancel</source>
        <translation>stornieren</translation>
    </message>
    <message>
        <source>Factory Reset</source>
        <translation>Werkseinstellungen zurückgesetzt</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>Zurücksetzen</translation>
    </message>
    <message>
        <source>Reset factory settings will permanently erase all your personal settings. Are you sure you want to reset?</source>
        <translation>Durch das Zurücksetzen auf die Werkseinstellungen werden alle Ihre persönlichen Einstellungen dauerhaft gelöscht. Möchten Sie wirklich zurücksetzen?</translation>
    </message>
</context>
<context>
    <name>UpdateFailPage</name>
    <message>
        <source>Another camera was plugged in, so the result of the update cannot be confirmed. Please unplug the other camera and check this camera's version.</source>
        <translation>Eine weitere Kamera wurde angeschlossen, daher kann das Ergebnis des Updates nicht bestätigt werden. Bitte trennen Sie die andere Kamera und prüfen Sie die Version dieser Kamera.</translation>
    </message>
    <message>
        <source>Another program is updating the camera. Please wait until it has finished.</source>
        <translation>Ein anderes Programm aktualisiert gerade die Kamera. Bitte warten Sie, bis es fertig ist.</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>Reset Failed</source>
        <translation>Zurücksetzen fehlgeschlagen</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>Wiederholen</translation>
    </message>
    <message>
        <source>Unable to update due to device problem. Please unplug and replug your camera and try again.</source>
        <translation>Aktualisierung aufgrund eines Geräteproblems nicht möglich. Trennen Sie die Kamera und schließen Sie sie erneut an und versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>Update Failed</source>
        <translation>Update fehlgeschlagen</translation>
    </message>
</context>
<context>
    <name>UpdatePage</name>
    <message>
        <source>Please wait for a few minutes while the device is being reset. Kindly avoid unplugging it to prevent any potential damage.</source>
        <translation>Bitte warten Sie, während das Gerät zurückgesetzt wird. Trennen Sie das Gerät nicht vom Stromnetz, um mögliche Schäden zu vermeiden.</translation>
    </message>
    <message>
        <source>Resetting...</source>
        <translation>Zurücksetzen...</translation>
    </message>
    <message>
        <source>The device is updating now. Please do not uplug the device in case of any potential damage.</source>
        <translation>Bitte warten Sie, während das Gerät aktualisiert wird. Trennen Sie das Gerät nicht vom Stromnetz, um mögliche Schäden zu vermeiden.</translation>
    </message>
    <message>
        <source>Updating...</source>
        <translation>Aktualisierung...</translation>
    </message>
</context>
<context>
    <name>UpdateSuccessPage</name>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>Good news, your camera is on the initial version.</source>
        <translation>Gute Nachrichten, Ihre Kamera wurde erfolgreich zurückgesetzt.</translation>
    </message>
    <message>
        <source>Good news, your camera is on the lastest version.</source>
        <translation>Gute Nachrichten, Ihre Kamera ist auf dem neuesten Stand.</translation>
    </message>
    <message>
        <source>Reset Successfully</source>
        <translation>Zurücksetzen erfolgreich</translation>
    </message>
    <message>
        <source>Update Successfully</source>
        <translation>Update erfolgreich</translation>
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
        <translation>Vistrel-Firmware-Update</translation>
    </message>
</context>
</TS>
