// Reading firmware images into the image map: the version field, files that
// give no bytes, images too short to hold the field, and entries that are
// not regular files or exceed the size cap (never opened, never read).
#include "SvCameraFirmwareUpdateToolPrivate.h"
#include "SvContentDigest.h"
#include "SvFirmwareImage.h"
#include "SvFirmwareStore.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QCryptographicHash>
#include <QtTest>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Puts test files into one temporary folder and checks that the ways of reading an image agree:
// the map from loadFirmwareFile, the SvFirmwareImage value and the header probe. Each _data
// function supplies rows to the test of the same name. Image bytes come from image(), and
// writeImage() stores them and returns the URL to load. The folder and its files outlive a single
// row, so a name used twice meets what an earlier row left there.
class tst_FirmwareImage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void localFile_data();
    void localFile();
    void noBytes_data();
    void noBytes();
    void notRegularOrTooLarge_data();
    void notRegularOrTooLarge();
    void factoryImage();
    void readAgainEveryCall();

private:
    // Returns an empty URL when the file can't be opened or takes fewer bytes than given, so
    // callers check the URL before relying on it.
    QUrl writeImage(const QString &name, const QByteArray &bytes);
    QTemporaryDir m_dir;
};

namespace {

// Offsets of the version field, low byte first. An image needs at least 22580 bytes to hold both.
constexpr int kLow = 22578;
constexpr int kHigh = 22579;

// An image of `size` bytes with a recognisable filler and the version bytes
// put where they fit.
QByteArray image(int size, int low, int high)
{
    QByteArray bytes(size, '\0');
    // The filler is non-zero at the field, so bytes left unset would show: offsets 22578 and 22579
    // get 0x68 and 0x69, which would read as version 26984.
    for (int i = 0; i < size; ++i)
        bytes[i] = char(0x5a ^ (i & 0xff));
    // Each byte has its own guard, because an image of 22579 bytes holds the low one but not the
    // high one.
    if (size > kLow)
        bytes[kLow] = char(low);
    if (size > kHigh)
        bytes[kHigh] = char(high);
    return bytes;
}

} // namespace

void tst_FirmwareImage::initTestCase()
{
    // A failure here makes Qt Test skip the test functions, which all rely on this folder or run
    // after it.
    QVERIFY(m_dir.isValid());
}

QUrl tst_FirmwareImage::writeImage(const QString &name, const QByteArray &bytes)
{
    const QString path = m_dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return {};
    return QUrl::fromLocalFile(path);
}

void tst_FirmwareImage::localFile_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("version");

    // The high byte counts 256 times: 0x20 * 256 + 0x29 = 8192 + 41 = 8233.
    QTest::addRow("factory version bytes") << image(110818, 0x29, 0x20) << 8233;
    QTest::addRow("0x2080") << image(30000, 0x80, 0x20) << 8320;
    QTest::addRow("highest code") << image(30000, 0xff, 0xff) << 65535;
    // The smallest size that holds the whole field, since its last byte is at offset 22579.
    QTest::addRow("exactly 22580 bytes") << image(22580, 0x34, 0x12) << 0x1234;
    // Too short for the field: version 0, and still flashable.
    QTest::addRow("22579 bytes, high byte missing") << image(22579, 0x29, 0) << 0;
    QTest::addRow("22578 bytes") << image(22578, 0, 0) << 0;
    QTest::addRow("short image") << image(4096, 0, 0) << 0;
    QTest::addRow("one byte") << QByteArray(1, '\x7f') << 0;
}

void tst_FirmwareImage::localFile()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, version);

    // The row's tag is the file name, so rows don't overwrite each other's images.
    const QUrl url = writeImage(QStringLiteral("%1.bin").arg(QTest::currentDataTag()), bytes);
    QVERIFY(url.isValid());

    const QMap<QString, QVariant> map = SvCameraFirmwareUpdateToolPrivate::loadFirmwareFile(url);
    // QMap keeps its keys sorted, so the expected list has to be alphabetical. An additional key
    // fails the test too.
    QCOMPARE(map.keys(), (QStringList{QStringLiteral("data"), QStringLiteral("size"), QStringLiteral("version")}));
    QCOMPARE(map.value(QStringLiteral("data")).toByteArray(), bytes);
    // The stored type is checked apart from the value, because toLongLong() would also convert an
    // int and hide a change of type.
    QCOMPARE(map.value(QStringLiteral("size")).typeId(), QMetaType::LongLong);
    QCOMPARE(map.value(QStringLiteral("size")).toLongLong(), qint64(bytes.size()));
    QCOMPARE(map.value(QStringLiteral("version")).typeId(), QMetaType::Int);
    QCOMPARE(map.value(QStringLiteral("version")).toInt(), version);

    // The value a job works on, and the look at the file that a check
    // makes without reading it whole, agree with the map.
    const SvFirmwareImage value = SvFirmwareImage::load(url);
    QCOMPARE(value.bytes(), bytes);
    QCOMPARE(value.size(), qint64(bytes.size()));
    QCOMPARE(value.versionCode(), version);
    QCOMPARE(value.digest(), SvContentDigest::of(bytes));
    QCOMPARE(value.path(), url.toLocalFile());
    // Version 0 stands for no version, as in the rows too short for the field.
    QCOMPARE(value.hasVersionCode(), version > 0);
    QCOMPARE(value.toMap(), map);
    const SvFirmwareImage::Header header = SvFirmwareImage::probe(url);
    QVERIFY(header.ok);
    QCOMPARE(header.size, qint64(bytes.size()));
    QCOMPARE(header.versionCode, version);
}

void tst_FirmwareImage::noBytes_data()
{
    QTest::addColumn<QString>("kind");

    // The first three kinds are keywords that noBytes() turns into paths in the temporary folder;
    // the others are used as URLs just as written.
    QTest::addRow("missing file") << "missing";
    QTest::addRow("empty file") << "empty";
    QTest::addRow("folder") << "folder";
    QTest::addRow("missing resource") << "qrc:///file/no_such_image.bin";
    QTest::addRow("empty url") << "";
    QTest::addRow("http url") << "http://127.0.0.1:1/Vistrel_upgrade_firmware.bin";
}

void tst_FirmwareImage::noBytes()
{
    QFETCH(QString, kind);

    QUrl url;
    if (kind == QLatin1String("missing"))
        url = QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("missing.bin")));
    else if (kind == QLatin1String("empty"))
        url = writeImage(QStringLiteral("empty.bin"), QByteArray());
    else if (kind == QLatin1String("folder"))
        url = QUrl::fromLocalFile(m_dir.path());
    else
        url = QUrl(kind);

    QVERIFY(SvCameraFirmwareUpdateToolPrivate::loadFirmwareFile(url).isEmpty());
    QVERIFY(SvFirmwareImage::load(url).isNull());
    QVERIFY(!SvFirmwareImage::probe(url).ok);
}

void tst_FirmwareImage::notRegularOrTooLarge_data()
{
    QTest::addColumn<QString>("kind");

    QTest::addRow("fifo") << "fifo";
    QTest::addRow("symlink to a fifo") << "link-fifo";
    QTest::addRow("symlink to /dev/zero") << "link-zero";
    QTest::addRow("one byte over the cap") << "over-cap";
    QTest::addRow("10 GB sparse file") << "sparse-10g";
}

void tst_FirmwareImage::notRegularOrTooLarge()
{
    QFETCH(QString, kind);

    const QString fifo = m_dir.filePath(QStringLiteral("fifo.bin"));
    // Several rows share the FIFO, and mkfifo() fails on a name that exists.
    if (!QFileInfo::exists(fifo))
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    QString path = m_dir.filePath(QStringLiteral("%1.bin").arg(kind));
    if (kind == QLatin1String("fifo")) {
        path = fifo;
    } else if (kind.startsWith(QLatin1String("link-"))) {
        // QFile::link() doesn't replace an existing entry. Removing a link leaves its target
        // alone.
        QFile::remove(path);
        QVERIFY(QFile::link(kind == QLatin1String("link-fifo") ? fifo : QStringLiteral("/dev/zero"), path));
    } else {
        // One byte over is the smallest size that must be refused. The other product starts from
        // qint64 because 10,000,000,000 overflows a 32-bit int.
        const qint64 size = kind == QLatin1String("over-cap") ? SvFirmwareStore::maxImageSize + 1
                                                              : qint64(10) * 1000 * 1000 * 1000;
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(file.resize(size)); // sparse: no blocks written
    }

    // A reader blocked on the FIFO would hang the test; a writer that opens
    // and closes it after a while lets such a reader go, so a fault shows
    // as a slow call instead.
    std::atomic_bool done{false};
    std::thread unblock([&] {
        // Waits up to 300 * 10 ms = 3 s before touching the FIFO, so a blocked reader is held well
        // past the 1000 ms limit below. Setting done ends the wait early.
        for (int i = 0; i < 300 && !done; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Repeats until done, as both the load and the probe could block, one after the other.
        while (!done) {
            // With O_NONBLOCK, opening a FIFO that has no reader fails at once instead of blocking
            // this helper thread.
            const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });

    QElapsedTimer timer;
    timer.start();
    const QMap<QString, QVariant> map = SvCameraFirmwareUpdateToolPrivate::loadFirmwareFile(QUrl::fromLocalFile(path));
    const bool probed = SvFirmwareImage::probePath(path).ok;
    const qint64 elapsed = timer.elapsed();
    // Stop and join before any check: a failed QVERIFY returns from the function, and destroying a
    // thread that is still joinable ends the program.
    done = true;
    unblock.join();

    QVERIFY(map.isEmpty());
    QVERIFY(!probed);
    QVERIFY2(elapsed < 1000, qPrintable(QStringLiteral("took %1 ms").arg(elapsed)));
}

void tst_FirmwareImage::factoryImage()
{
    const QMap<QString, QVariant> map =
        SvCameraFirmwareUpdateToolPrivate::loadFirmwareFile(QUrl(QStringLiteral("qrc:///file/Vistrel_upgrade_firmware.bin")));
    QCOMPARE(map.value(QStringLiteral("size")).toLongLong(), 110818);
    QCOMPARE(map.value(QStringLiteral("data")).toByteArray().size(), 110818);
    // The same version as the 0x29, 0x20 row of localFile_data().
    QCOMPARE(map.value(QStringLiteral("version")).toInt(), 8233);
}

void tst_FirmwareImage::readAgainEveryCall()
{
    const QUrl url = writeImage(QStringLiteral("again.bin"), image(30000, 0x29, 0x20));
    const QMap<QString, QVariant> first = SvCameraFirmwareUpdateToolPrivate::loadFirmwareFile(url);
    QCOMPARE(SvCameraFirmwareUpdateToolPrivate::loadFirmwareFile(url), first);

    // Nothing is cached: a changed file is read anew.
    QVERIFY(!writeImage(QStringLiteral("again.bin"), image(30000, 0x2b, 0x20)).isEmpty());
    // Only the low byte differs, 0x202b = 8235 against 0x2029 = 8233. The size stays 30000, so a
    // comparison of sizes alone would miss the change.
    QCOMPARE(SvCameraFirmwareUpdateToolPrivate::loadFirmwareFile(url).value(QStringLiteral("version")).toInt(), 8235);
}

QTEST_GUILESS_MAIN(tst_FirmwareImage)
#include "tst_firmwareimage.moc"
