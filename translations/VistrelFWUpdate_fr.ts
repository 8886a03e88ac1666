<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr_FR" sourcelanguage="en_US">
<context>
    <name>SvCameraFirmwareUpdateToolPrivate</name>
    <message>
        <source>device busy</source>
        <translation>appareil occupé</translation>
    </message>
    <message>
        <source>device missing</source>
        <translation>appareil manquant</translation>
    </message>
    <message>
        <source>device not found</source>
        <translation>appareil non trouvé</translation>
    </message>
    <message>
        <source>more than one device</source>
        <translation>plus d'un appareil</translation>
    </message>
    <message>
        <source>update bin file error</source>
        <translation>erreur de mise à jour du fichier bin</translation>
    </message>
    <message>
        <source>update completed</source>
        <translation>Mise à jour terminée</translation>
    </message>
    <message>
        <source>update fail</source>
        <translation>échec de la mise à jour</translation>
    </message>
    <message>
        <source>update not proven</source>
        <translation>mise à jour non confirmée</translation>
    </message>
</context>
<context>
    <name>DeviceDetectedPage</name>
    <message>
        <source>Device</source>
        <translation>Appareil</translation>
    </message>
    <message>
        <source>Device anomaly detected, please reset the camera to factory settings first.</source>
        <translation>Anomalie de l'appareil détectée, veuillez d'abord réinitialiser la caméra aux paramètres d'usine.</translation>
    </message>
    <message>
        <source>Factory Reset</source>
        <translation>Retour aux paramètres d'usine</translation>
    </message>
    <message>
        <source>Firmware</source>
        <translation>Micrologiciel</translation>
    </message>
    <message>
        <source>More than one device detected. Please make sure only one device is plugged in.</source>
        <translation>Plusieurs appareils détectés. Assurez-vous qu'un seul appareil est branché.</translation>
    </message>
    <message>
        <source>The camera vendor's library is not installed: updating and resetting the camera are unavailable.</source>
        <translation>La bibliothèque du fabricant de la caméra n'est pas installée : la mise à jour et la réinitialisation de la caméra sont indisponibles.</translation>
    </message>
    <message>
        <source>This version is up to date.</source>
        <translation>Cette version est à jour.</translation>
    </message>
    <message>
        <source>Unable to check for the latest version due to network issues.</source>
        <translation>En raison d'une anomalie sur Internet, il est impossible de vérifier s'il y a des mises à jour disponibles.</translation>
    </message>
    <message>
        <source>Unable to find the device. Please unplug and replug your camera and try again.</source>
        <translation>Impossible de trouver l'appareil. Veuillez débrancher et rebrancher votre caméra, puis réessayer.</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>mise à jour</translation>
    </message>
    <message>
        <source>Updates are available.</source>
        <translation>Des mises à jour sont disponibles.</translation>
    </message>
    <message>
        <source>vistrel Firmware Update</source>
        <translation>Vistrel Mise à jour du micrologiciel</translation>
    </message>
</context>
<context>
    <name>FirmwareUpdatePage</name>
    <message>
        <source>Checking for available updates</source>
        <translation>Vérifier les mises à jour disponibles</translation>
    </message>
    <message>
        <source>Please wait for a few minutes while checking for available updates.</source>
        <translation>Vérification des mises à jour disponibles en cours, veuillez patienter quelques minutes.</translation>
    </message>
</context>
<context>
    <name>ForceUpdatePage</name>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>Factory Reset</source>
        <translation>Retour aux paramètres d'usine</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>Réinitialiser</translation>
    </message>
    <message>
        <source>Reset factory settings will permanently erase all your personal settings. Are you sure you want to reset?</source>
        <translation>La réinitialisation des paramètres d'usine effacera définitivement tous vos paramètres personnels. Voulez-vous vraiment réinitialiser&#xa0;?</translation>
    </message>
</context>
<context>
    <name>UpdateFailPage</name>
    <message>
        <source>Another camera was plugged in, so the result of the update cannot be confirmed. Please unplug the other camera and check this camera's version.</source>
        <translation>Une autre caméra a été branchée, le résultat de la mise à jour ne peut donc pas être confirmé. Veuillez débrancher l'autre caméra et vérifier la version de cette caméra.</translation>
    </message>
    <message>
        <source>Another program is updating the camera. Please wait until it has finished.</source>
        <translation>Un autre programme est en train de mettre à jour la caméra. Veuillez attendre qu'il ait terminé.</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Fermer</translation>
    </message>
    <message>
        <source>Reset Failed</source>
        <translation>Échec de la réinitialisation</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>Recommencez</translation>
    </message>
    <message>
        <source>Unable to update due to device problem. Please unplug and replug your camera and try again.</source>
        <translation>Impossible de mettre à jour en raison d'un problème lié à l'appareil. Veuillez débrancher et rebrancher votre caméra, puis réessayer.</translation>
    </message>
    <message>
        <source>Update Failed</source>
        <translation>Mise à jour a échoué</translation>
    </message>
</context>
<context>
    <name>UpdatePage</name>
    <message>
        <source>Please wait for a few minutes while the device is being reset. Kindly avoid unplugging it to prevent any potential damage.</source>
        <translation>Veuillez patienter pendant la réinitialisation de l'appareil. Ne débranchez pas l'appareil pour éviter tout dommage potentiel.</translation>
    </message>
    <message>
        <source>Resetting...</source>
        <translation>Réinitialisation...</translation>
    </message>
    <message>
        <source>The device is updating now. Please do not uplug the device in case of any potential damage.</source>
        <translation>Veuillez patienter pendant la mise à jour de l'appareil. Ne débranchez pas l'appareil pour éviter tout dommage potentiel.</translation>
    </message>
    <message>
        <source>Updating...</source>
        <translation>Mise à jour...</translation>
    </message>
</context>
<context>
    <name>UpdateSuccessPage</name>
    <message>
        <source>Close</source>
        <translation>Fermer</translation>
    </message>
    <message>
        <source>Good news, your camera is on the initial version.</source>
        <translation>Bonne nouvelle, votre caméra a été réinitialisée avec succès.</translation>
    </message>
    <message>
        <source>Good news, your camera is on the lastest version.</source>
        <translation>Bonne nouvelle, votre appareil photo est à la dernière version.</translation>
    </message>
    <message>
        <source>Reset Successfully</source>
        <translation>Réinitialiser avec succès</translation>
    </message>
    <message>
        <source>Update Successfully</source>
        <translation>Mise à jour réussie</translation>
    </message>
</context>
<context>
    <name>WelcomePage</name>
    <message>
        <source>Start</source>
        <translation>commencer</translation>
    </message>
    <message>
        <source>vistrel Firmware Update</source>
        <translation>Vistrel Mise à jour du micrologiciel</translation>
    </message>
</context>
</TS>
