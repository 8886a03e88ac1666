// The camera identity operations on any device id, checked against the
// rules they implement, and the device-id text of a Linux device node with
// any content in its sysfs id files.
//
// Input: the first byte picks the form (0: the id as UTF-8, 1: the id as
// raw UTF-16, which may be invalid, 2: a device node whose sysfs idVendor
// and idProduct files hold the rest, split at the first 0xff byte).
#include <SvCameraId.h>
#include <SvMediaDevices.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

[[noreturn]] void fail(const char *what, const QString &input = {})
{
    std::fprintf(stderr, "fuzz_identity: %s (input %s)\n", what, qPrintable(input.toUtf8().toPercentEncoding()));
    std::abort();
}

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

bool isIdChar(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
}

// What ".*<prefix>([0-9A-Za-z]{4}).*$" captures, worked out by hand: "." is
// any character but a line feed, and "$" matches at the end or before a
// final line feed, so the match lies in the last line (the one before a
// final line feed when the text ends with one); the greedy start takes the
// last occurrence in that line.
QString expectedCapture(const QString &text, const QString &prefix)
{
    qsizetype end = text.size();
    if (end > 0 && text.at(end - 1) == QLatin1Char('\n')) {
        // Either the empty last line or the line before the final line feed;
        // the empty line has no id, so it is the line before.
        --end;
    }
    const qsizetype begin = text.lastIndexOf(QLatin1Char('\n'), end - 1) + 1;
    for (qsizetype i = end - prefix.size() - 4; i >= begin; --i) {
        if (QStringView(text).mid(i, prefix.size()) != prefix)
            continue;
        bool ok = true;
        for (int k = 0; k < 4 && ok; ++k)
            ok = isIdChar(text.at(i + prefix.size() + k));
        if (ok)
            return text.mid(i + prefix.size(), 4);
    }
    return {};
}

bool isValidUtf16(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate()) {
            if (i + 1 >= text.size() || !text.at(i + 1).isLowSurrogate())
                return false;
            ++i;
        } else if (c.isLowSurrogate()) {
            return false;
        }
    }
    return true;
}

void checkIdentity(SvMediaDevices *devices, const QString &id)
{
    const QString vid = devices->vid(id);
    const QString pid = devices->pid(id);
    for (const QString *capture : {&vid, &pid}) {
        if (capture->isEmpty())
            continue;
        if (capture->size() != 4 || !std::all_of(capture->cbegin(), capture->cend(), isIdChar))
            fail("id is not four letters or digits", id);
    }
    if (!vid.isEmpty() && !id.contains(QLatin1String("vid_") + vid))
        fail("vendor id not preceded by vid_ in the device id", id);
    if (!pid.isEmpty() && !id.contains(QLatin1String("pid_") + pid))
        fail("product id not preceded by pid_ in the device id", id);
    // Invalid UTF-16 is never matched; otherwise the capture is exactly the rule's.
    if (isValidUtf16(id)) {
        if (vid != expectedCapture(id, QStringLiteral("vid_")))
            fail("vendor id differs from the rule", id);
        if (pid != expectedCapture(id, QStringLiteral("pid_")))
            fail("product id differs from the rule", id);
    }

    const bool normal = vid == QLatin1String("7e51") && pid == QLatin1String("b000");
    const bool download = vid == QLatin1String("1bcf") && pid == QLatin1String("0b12");
    const QString name = devices->productName(vid, pid);
    if (name != ((normal || download) ? QStringLiteral("SorvaneVistrel") : QString()))
        fail("product name differs from the table", id);
    if (devices->isDownloadMode(vid, pid) != download)
        fail("download mode differs from the table", id);
    // The operations keep no state: the same input gives the same answer.
    if (devices->vid(id) != vid || devices->pid(id) != pid)
        fail("second call gave another answer", id);
}

struct Fixture
{
    QTemporaryDir sysfs;
    std::unique_ptr<QGuiApplication> app;
    QString usbDevice;
};

Fixture *fixture = nullptr;

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The first line of a sysfs file as deviceIdString reads it.
QString attribute(const QByteArray &content)
{
    QByteArray line = content.left(63);
    const qsizetype nl = line.indexOf('\n');
    if (nl >= 0)
        line.truncate(nl + 1);
    return QString::fromUtf8(line).trimmed().toLower();
}

bool isUsbId(const QString &text)
{
    if (text.size() != 4)
        return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f')))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    qInstallMessageHandler(quiet);
    fixture = new Fixture;
    if (!fixture->sysfs.isValid())
        fail("no temporary folder");
    // A fake sysfs with one camera: video0/device -> the USB interface,
    // whose parent folder is the USB device with the id files.
    const QString root = fixture->sysfs.path();
    fixture->usbDevice = root + QStringLiteral("/devices/usb1/1-1");
    QDir().mkpath(fixture->usbDevice + QStringLiteral("/1-1:1.0"));
    QDir().mkpath(root + QStringLiteral("/class/video4linux/video0"));
    if (!QFile::link(fixture->usbDevice + QStringLiteral("/1-1:1.0"), root + QStringLiteral("/class/video4linux/video0/device")))
        fail("cannot make the fake sysfs");
    SvCameraId::setSysfsRoot(root);
    fixture->app = std::make_unique<QGuiApplication>(*argc, *argv);
    SvMediaDevices::instance();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    SvMediaDevices *devices = SvMediaDevices::instance();
    const QByteArray rest(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    switch (data[0] % 3) {
    case 0: {
        const QString id = QString::fromUtf8(rest);
        if (SvMediaDevices::deviceIdString(rest) != id && !id.startsWith(QLatin1String("/dev/video")))
            fail("a device id that is not a device node was changed", id);
        checkIdentity(devices, id);
        checkIdentity(devices, SvMediaDevices::deviceIdString(rest));
        break;
    }
    case 1: {
        const QString id(reinterpret_cast<const QChar *>(rest.constData()), rest.size() / 2);
        checkIdentity(devices, id);
        break;
    }
    case 2: {
        const qsizetype split = rest.indexOf('\xff');
        const QByteArray vendor = split < 0 ? rest : rest.left(split);
        const QByteArray product = split < 0 ? QByteArray() : rest.mid(split + 1);
        if (!writeFile(fixture->usbDevice + QStringLiteral("/idVendor"), vendor)
            || !writeFile(fixture->usbDevice + QStringLiteral("/idProduct"), product))
            fail("cannot write the fake sysfs files");
        const QString text = SvMediaDevices::deviceIdString(QByteArray("/dev/video0"));
        const QString v = attribute(vendor), p = attribute(product);
        const QString expected = (isUsbId(v) && isUsbId(p))
            ? QStringLiteral("usb#vid_%1&pid_%2#/dev/video0").arg(v, p)
            : QStringLiteral("/dev/video0");
        if (text != expected)
            fail("device node text differs from its sysfs ids", QString::fromUtf8(rest));
        checkIdentity(devices, text);
        if (expected != QLatin1String("/dev/video0") && (devices->vid(text) != v || devices->pid(text) != p))
            fail("ids of the expanded device node are not the sysfs ids", text);
        break;
    }
    }
    return 0;
}
