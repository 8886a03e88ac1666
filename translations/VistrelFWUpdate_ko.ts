<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ko_KR" sourcelanguage="en_US">
<context>
    <name>SvCameraFirmwareUpdateToolPrivate</name>
    <message>
        <source>device busy</source>
        <translation>장치 사용 중</translation>
    </message>
    <message>
        <source>device missing</source>
        <translation>장치 누락</translation>
    </message>
    <message>
        <source>device not found</source>
        <translation>장치를 찾을 수 없음</translation>
    </message>
    <message>
        <source>more than one device</source>
        <translation>둘 이상의 장치</translation>
    </message>
    <message>
        <source>update bin file error</source>
        <translation>bin 파일 업데이트 오류</translation>
    </message>
    <message>
        <source>update completed</source>
        <translation>업데이트 완료</translation>
    </message>
    <message>
        <source>update fail</source>
        <translation>업데이트 실패</translation>
    </message>
    <message>
        <source>update not proven</source>
        <translation>업데이트를 확인할 수 없음</translation>
    </message>
</context>
<context>
    <name>DeviceDetectedPage</name>
    <message>
        <source>Device</source>
        <translation>장치</translation>
    </message>
    <message>
        <source>Device anomaly detected, please reset the camera to factory settings first.</source>
        <translation>장치 이상이 감지되었습니다. 먼저 카메라를 공장 설정으로 재설정하십시오.</translation>
    </message>
    <message>
        <source>Factory Reset</source>
        <translation>공장초기화</translation>
    </message>
    <message>
        <source>Firmware</source>
        <translation>펌웨어</translation>
    </message>
    <message>
        <source>More than one device detected. Please make sure only one device is plugged in.</source>
        <translation>둘 이상의 장치가 감지되었습니다. 하나의 장치만 연결되어 있는지 확인하십시오.</translation>
    </message>
    <message>
        <source>The camera vendor's library is not installed: updating and resetting the camera are unavailable.</source>
        <translation>카메라 제조사의 라이브러리가 설치되어 있지 않아 카메라 업데이트 및 초기화를 사용할 수 없습니다.</translation>
    </message>
    <message>
        <source>This version is up to date.</source>
        <translation>이 버전은 최신 버전입니다.</translation>
    </message>
    <message>
        <source>Unable to check for the latest version due to network issues.</source>
        <translation>인터넷이 이상으로 인해 사용 가능한 업데이트를 확인할 수 없습니다.</translation>
    </message>
    <message>
        <source>Unable to find the device. Please unplug and replug your camera and try again.</source>
        <translation>기기를 찾을 수 없습니다. 카메라를 분리했다가 다시 연결하고 다시 시도하세요.</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>업데이트</translation>
    </message>
    <message>
        <source>Updates are available.</source>
        <translation>업데이트가 있습니다.</translation>
    </message>
    <message>
        <source>vistrel Firmware Update</source>
        <translation>vistrel 펌웨어 업데이트</translation>
    </message>
</context>
<context>
    <name>FirmwareUpdatePage</name>
    <message>
        <source>Checking for available updates</source>
        <translation>사용 가능한 업데이트를 확인하세요</translation>
    </message>
    <message>
        <source>Please wait for a few minutes while checking for available updates.</source>
        <translation>사용 가능한 업데이트를 확인 중이니 잠시 후에 다시 확인해주세요.</translation>
    </message>
</context>
<context>
    <name>ForceUpdatePage</name>
    <message>
        <source>Cancel</source>
        <translation>취소</translation>
    </message>
    <message>
        <source>Factory Reset</source>
        <translation>공장초기화</translation>
    </message>
    <message>
        <source>Reset</source>
        <translation>초기화</translation>
    </message>
    <message>
        <source>Reset factory settings will permanently erase all your personal settings. Are you sure you want to reset?</source>
        <translation>공장 설정을 재설정하면 모든 개인 설정이 영구적으로 지워집니다. 재설정하시겠습니까?</translation>
    </message>
</context>
<context>
    <name>UpdateFailPage</name>
    <message>
        <source>Another camera was plugged in, so the result of the update cannot be confirmed. Please unplug the other camera and check this camera's version.</source>
        <translation>다른 카메라가 연결되어 업데이트 결과를 확인할 수 없습니다. 다른 카메라를 분리한 후 이 카메라의 버전을 확인하세요.</translation>
    </message>
    <message>
        <source>Another program is updating the camera. Please wait until it has finished.</source>
        <translation>다른 프로그램이 카메라를 업데이트하고 있습니다. 완료될 때까지 기다려 주세요.</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>닫기</translation>
    </message>
    <message>
        <source>Reset Failed</source>
        <translation>재설정 실패</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>다시 해 보다</translation>
    </message>
    <message>
        <source>Unable to update due to device problem. Please unplug and replug your camera and try again.</source>
        <translation>기기 문제로 인해 업데이트할 수 없습니다. 카메라를 분리했다가 다시 연결하고 다시 시도하세요.</translation>
    </message>
    <message>
        <source>Update Failed</source>
        <translation>업데이트가 실패</translation>
    </message>
</context>
<context>
    <name>UpdatePage</name>
    <message>
        <source>Please wait for a few minutes while the device is being reset. Kindly avoid unplugging it to prevent any potential damage.</source>
        <translation>장치가 재설정되는 동안 잠시 기다려 주십시오. 잠재적인 손상을 방지하기 위해 장치의 플러그를 뽑지 마십시오.</translation>
    </message>
    <message>
        <source>Resetting...</source>
        <translation>재설정 중...</translation>
    </message>
    <message>
        <source>The device is updating now. Please do not uplug the device in case of any potential damage.</source>
        <translation>장치가 업데이트되는 동안 기다려 주십시오. 잠재적인 손상을 방지하기 위해 장치를 분리하지 마십시오.</translation>
    </message>
    <message>
        <source>Updating...</source>
        <translation>업데이트 중...</translation>
    </message>
</context>
<context>
    <name>UpdateSuccessPage</name>
    <message>
        <source>Close</source>
        <translation>닫기</translation>
    </message>
    <message>
        <source>Good news, your camera is on the initial version.</source>
        <translation>좋은 소식입니다. 카메라가 성공적으로 재설정되었습니다.</translation>
    </message>
    <message>
        <source>Good news, your camera is on the lastest version.</source>
        <translation>좋은 소식입니다. 카메라가 최신 버전입니다.</translation>
    </message>
    <message>
        <source>Reset Successfully</source>
        <translation>성공적으로 재설정</translation>
    </message>
    <message>
        <source>Update Successfully</source>
        <translation>업데이트 성공</translation>
    </message>
</context>
<context>
    <name>WelcomePage</name>
    <message>
        <source>Start</source>
        <translation>시작</translation>
    </message>
    <message>
        <source>vistrel Firmware Update</source>
        <translation>vistrel 펌웨어 업데이트</translation>
    </message>
</context>
</TS>
