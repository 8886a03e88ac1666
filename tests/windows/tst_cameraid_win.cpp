// Camera identity on Windows: Qt's Media Foundation backend names a camera by
// its device interface path, which the identity rules read as it stands.
#include "SvCameraId.h"
#include "SvMediaDevices.h"

#include <QTest>

class TestCameraIdWin : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void identity_data();
    void identity();
};

void TestCameraIdWin::identity_data()
{
    QTest::addColumn<QByteArray>("id");
    QTest::addColumn<QString>("vid");
    QTest::addColumn<QString>("pid");
    QTest::addColumn<QString>("product");
    QTest::addColumn<bool>("download");

    const QString name = QStringLiteral("SorvaneVistrel");
    const QByteArray camera = "{e5323777-f976-4f5b-9b55-b94699c46e44}\\global";
    QTest::newRow("normal, interface 0")
        << "\\\\?\\usb#vid_7e51&pid_b000&mi_00#6&2c3f1a7b&0&0000#" + camera << "7e51" << "b000" << name << false;
    QTest::newRow("download mode, no interface number")
        << "\\\\?\\usb#vid_1bcf&pid_0b12#5&1d2e3f40&0&2#" + camera << "1bcf" << "0b12" << name << true;
    QTest::newRow("video capture class")
        << QByteArray("\\\\?\\usb#vid_7e51&pid_b000&mi_00#7&abc&0&0000#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global")
        << "7e51" << "b000" << name << false;
    // Device manager's capitals: the rules read lower-case prefixes only.
    QTest::newRow("instance id in capitals")
        << QByteArray("USB\\VID_7E51&PID_B000&MI_00\\6&2C3F1A7B&0&0000") << "" << "" << "" << false;
    QTest::newRow("capital ids, lower-case prefixes")
        << "\\\\?\\usb#vid_7E51&pid_B000&mi_00#6&2c3f1a7b&0&0000#" + camera << "7E51" << "B000" << "" << false;
    QTest::newRow("other make") << "\\\\?\\usb#vid_046d&pid_0825&mi_00#7&1&0&0000#" + camera << "046d" << "0825"
                                << "" << false;
    QTest::newRow("not usb") << "\\\\?\\root#image#0000#" + camera << "" << "" << "" << false;
    // A Linux node is not expanded here: no sysfs behind it.
    QTest::newRow("linux node stays") << QByteArray("/dev/video0") << "" << "" << "" << false;
    QTest::newRow("empty") << QByteArray() << "" << "" << "" << false;
}

void TestCameraIdWin::identity()
{
    QFETCH(QByteArray, id);
    // The id reaches the rules unchanged, byte for byte.
    QCOMPARE(SvCameraId::identityText(id), QString::fromUtf8(id));
    QCOMPARE(SvMediaDevices::deviceIdString(id), QString::fromUtf8(id));

    SvMediaDevices *devices = SvMediaDevices::instance();
    const QString text = SvMediaDevices::deviceIdString(id);
    const QString vid = devices->vid(text);
    const QString pid = devices->pid(text);
    QTEST(vid, "vid");
    QTEST(pid, "pid");
    QTEST(devices->productName(vid, pid), "product");
    QTEST(devices->isDownloadMode(vid, pid), "download");
}

QTEST_MAIN(TestCameraIdWin)
#include "tst_cameraid_win.moc"
