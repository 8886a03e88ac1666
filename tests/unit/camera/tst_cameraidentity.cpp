// Camera identity: the id patterns, the product table and the expansion of a
// Linux device node through (a fake) sysfs.
#include "SvCameraId.h"
#include "SvMediaDevices.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestCameraIdentity : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void identity_data();
    void identity();
    void sysfsExpansion_data();
    void sysfsExpansion();
    void environmentDoesNotMoveSysfs();

private:
    // A failed QVERIFY here returns from this helper alone; the failure is recorded, but the
    // caller carries on. The file is closed when it goes out of scope, so its content can be read
    // once the helper returns.
    static void writeFile(const QString &path, const QByteArray &content)
    {
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // A USB camera as the kernel shows it: videoN/device -> interface folder,
    // whose parent holds the ids.
    static void addUsbNode(const QString &root, const QString &node, const QByteArray &vid, const QByteArray &pid)
    {
        // The ids lie in the folder of the USB device, 1-2, while the node's link leads to its
        // interface 1-2:1.0 one level below. A reader has to go up from the interface to find
        // them.
        const QString usb = root + "/devices/pci0000:00/usb1/1-2";
        QVERIFY(QDir().mkpath(usb + "/1-2:1.0"));
        // The line end is part of the file, as in the real sysfs, so the code under test has to
        // cope with it.
        writeFile(usb + "/idVendor", vid + "\n");
        writeFile(usb + "/idProduct", pid + "\n");
        QVERIFY(QDir().mkpath(root + "/class/video4linux/" + node));
        // The target is relative to the folder that holds the link: from class/video4linux/video0
        // three steps up reach the root, and from there it goes down into devices. The tree
        // therefore works in whatever temporary folder it is built.
        QVERIFY(QFile::link("../../../devices/pci0000:00/usb1/1-2/1-2:1.0", root + "/class/video4linux/" + node + "/device"));
    }
};

void TestCameraIdentity::identity_data()
{
    QTest::addColumn<QString>("deviceId");
    QTest::addColumn<QString>("vid");
    QTest::addColumn<QString>("pid");
    QTest::addColumn<QString>("product");
    QTest::addColumn<bool>("download");

    const QString name = QStringLiteral("SorvaneVistrel");
    QTest::newRow("normal") << "\\\\?\\usb#vid_7e51&pid_b000&mi_00#7&1a2b#{65e8773d}" << "7e51" << "b000" << name << false;
    QTest::newRow("download mode") << "usb#vid_1bcf&pid_0b12#/dev/video0" << "1bcf" << "0b12" << name << true;
    // The prefixes are matched in lower case only, so neither id is found.
    QTest::newRow("upper-case prefixes") << "USB#VID_7E51&PID_B000" << "" << "" << "" << false;
    // Capital digits are accepted and returned as they stand, but the product table does not know
    // them in that form, hence the empty name.
    QTest::newRow("upper-case digits") << "usb#vid_7E51&pid_B000" << "7E51" << "B000" << "" << false;
    QTest::newRow("empty") << "" << "" << "" << "" << false;
    // An id needs four characters. The pid is searched for on its own, so it is found even though
    // the vid is not.
    QTest::newRow("three id characters") << "usb#vid_7e5&pid_b000" << "" << "b000" << "" << false;
    // A vid that is too short does not end the search; the complete one further on is taken.
    QTest::newRow("short then full vid") << "vid_7e5&x#vid_7e51&pid_b000" << "7e51" << "b000" << name << false;
    QTest::newRow("extra characters ignored") << "vid_7e51x&pid_b000y" << "7e51" << "b000" << name << false;
    // The last vid in the text counts, and it is then paired with the only pid. 7e51 with 0b12 is
    // no known pair, so there is no product.
    QTest::newRow("second vid wins") << "vid_1bcf&pid_0b12#vid_7e51" << "7e51" << "0b12" << "" << false;
    // Both ids are known, but from different modes of the camera; the table goes by the pair.
    QTest::newRow("mixed pair") << "vid_1bcf&pid_b000" << "1bcf" << "b000" << "" << false;
    QTest::newRow("other make") << "usb#vid_046d&pid_0825#/dev/video2" << "046d" << "0825" << "" << false;
    QTest::newRow("bare node") << "/dev/video0" << "" << "" << "" << false;
}

// The name and the mode are looked up with the ids just extracted, so a row checks the whole path
// from text to product.
void TestCameraIdentity::identity()
{
    QFETCH(QString, deviceId);
    SvMediaDevices *devices = SvMediaDevices::instance();
    const QString vid = devices->vid(deviceId);
    const QString pid = devices->pid(deviceId);
    QTEST(vid, "vid");
    QTEST(pid, "pid");
    QTEST(devices->productName(vid, pid), "product");
    QTEST(devices->isDownloadMode(vid, pid), "download");
}

// The layout column says which tree to build: "usb:vid:pid" for a USB camera at video0, "platform"
// for a node without USB ids, and "none" for no tree at all.
void TestCameraIdentity::sysfsExpansion_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QByteArray>("id");
    QTest::addColumn<QString>("expected");

    QTest::newRow("normal ids") << "usb:7e51:b000" << QByteArray("/dev/video0")
                                << "usb#vid_7e51&pid_b000#/dev/video0";
    QTest::newRow("download ids") << "usb:1bcf:0b12" << QByteArray("/dev/video0")
                                  << "usb#vid_1bcf&pid_0b12#/dev/video0";
    // Folding matters because the product table knows the ids in lower case; left in capitals, the
    // camera would have no product name.
    QTest::newRow("ids in capitals are folded") << "usb:7E51:B000" << QByteArray("/dev/video0")
                                               << "usb#vid_7e51&pid_b000#/dev/video0";
    // The tree holds video0 alone, so the ids of one node must not be used for another; the text
    // comes back unchanged.
    QTest::newRow("other node") << "usb:7e51:b000" << QByteArray("/dev/video3") << "/dev/video3";
    QTest::newRow("not usb") << "platform" << QByteArray("/dev/video0") << "/dev/video0";
    QTest::newRow("garbage ids") << "usb:7e5:zzzz" << QByteArray("/dev/video0") << "/dev/video0";
    QTest::newRow("missing tree") << "none" << QByteArray("/dev/video0") << "/dev/video0";
    // The path would lead to the same node, but it is not a plain node name and is therefore not
    // looked up.
    QTest::newRow("not a node") << "usb:7e51:b000" << QByteArray("/dev/video0/../video0") << "/dev/video0/../video0";
    QTest::newRow("windows id unchanged") << "usb:7e51:b000" << QByteArray("\\\\?\\usb#vid_7e51&pid_b000#x")
                                          << "\\\\?\\usb#vid_7e51&pid_b000#x";
}

void TestCameraIdentity::sysfsExpansion()
{
    QFETCH(QString, layout);
    QFETCH(QByteArray, id);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = dir.path() + "/sys";
    if (layout.startsWith("usb:")) {
        // "usb:7e51:b000" splits into "usb", "7e51" and "b000", so parts 1 and 2 are the vid and
        // the pid.
        const QStringList parts = layout.split(':');
        addUsbNode(root, "video0", parts[1].toUtf8(), parts[2].toUtf8());
    } else if (layout == "platform") {
        // A capture device on a platform bus: no USB ids above the node.
        QVERIFY(QDir().mkpath(root + "/devices/platform/camera0"));
        QVERIFY(QDir().mkpath(root + "/class/video4linux/video0"));
        QVERIFY(QFile::link("../../../devices/platform/camera0", root + "/class/video4linux/video0/device"));
    }
    SvCameraId::setSysfsRoot(root);
    QTEST(SvMediaDevices::deviceIdString(id), "expected");
    SvCameraId::setSysfsRoot(QString());
}

// The shipped program reads the system's own sysfs: a variable in the
// environment cannot make it take another tree for the camera's ids.
void TestCameraIdentity::environmentDoesNotMoveSysfs()
{
    // A number this high is unlikely on a real machine. The last lookup goes to the system's own
    // sysfs, where an existing node of that name would spoil the result, hence the skip.
    const QString node = QStringLiteral("video4093");
    if (QFileInfo::exists(QStringLiteral("/sys/class/video4linux/") + node))
        QSKIP("the system has a node of that name");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = dir.path() + "/sys";
    addUsbNode(root, node, "7e51", "b000");
    const QByteArray id = "/dev/" + node.toUtf8();
    const QString expanded = "usb#vid_7e51&pid_b000#" + QString::fromUtf8(id);

    // The fake tree itself is sound: through the test setter it expands.
    SvCameraId::setSysfsRoot(root);
    // Shows that the tree can be expanded, so the unexpanded text at the end means the variable
    // was ignored and not that the tree was broken.
    QCOMPARE(SvMediaDevices::deviceIdString(id), expanded);
    // Has to be undone before the variable is tried; a root still set here would expand the id by
    // itself.
    SvCameraId::setSysfsRoot(QString());

    qputenv("VFU_SYSFS_ROOT", QFile::encodeName(root));
    const QString text = SvMediaDevices::deviceIdString(id);
    // Removed before the comparison, because a failing QCOMPARE returns at once and would leave
    // the variable set for whatever runs later in this process.
    qunsetenv("VFU_SYSFS_ROOT");
    QCOMPARE(text, QString::fromUtf8(id));
}

QTEST_MAIN(TestCameraIdentity)
#include "tst_cameraidentity.moc"
