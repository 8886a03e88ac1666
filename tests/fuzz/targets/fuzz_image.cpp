// Firmware image loading on any file content: the image map must hold
// exactly the file's bytes, their count and the version field read within
// bounds, or be empty for an empty file; and the update tool must take the
// same version from the same file.
#include <SvCameraFirmwareUpdateTool.h>
#include <SvCameraFirmwareUpdateToolPrivate.h>

#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_image: %s\n", what);
    std::abort();
}

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

constexpr qsizetype versionLow = 22578;
constexpr qsizetype versionHigh = 22579;

struct Fixture
{
    QTemporaryDir dir;
    std::unique_ptr<QGuiApplication> app;
    std::unique_ptr<SvCameraFirmwareUpdateTool> tool;
    int round = 0;
};

Fixture *fixture = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    qInstallMessageHandler(quiet);
    fixture = new Fixture;
    if (!fixture->dir.isValid())
        fail("no temporary folder");
    fixture->app = std::make_unique<QGuiApplication>(*argc, *argv);
    fixture->tool = std::make_unique<SvCameraFirmwareUpdateTool>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    // A new name each round: the tool reads the file only when its URL changes.
    const QString path = fixture->dir.filePath(QStringLiteral("image%1.bin").arg(fixture->round++ % 2));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            fail("cannot write the image file");
    }
    const QUrl url = QUrl::fromLocalFile(path);
    const QMap<QString, QVariant> map = SvCameraFirmwareUpdateToolPrivate::loadFirmwareFile(url);

    int expectedVersion = -1;
    if (bytes.isEmpty()) {
        if (!map.isEmpty())
            fail("an empty file gave a non-empty map");
    } else {
        if (map.size() != 3 || !map.contains(QStringLiteral("data")) || !map.contains(QStringLiteral("size"))
            || !map.contains(QStringLiteral("version")))
            fail("map does not hold exactly data, size and version");
        if (map.value(QStringLiteral("data")).toByteArray() != bytes)
            fail("data differs from the file");
        if (map.value(QStringLiteral("size")).toLongLong() != qint64(size))
            fail("size differs from the file's length");
        const int version = map.value(QStringLiteral("version")).toInt();
        expectedVersion = size > size_t(versionHigh) ? data[versionLow] + 256 * data[versionHigh] : 0;
        if (version != expectedVersion)
            fail("version differs from the bytes at 22578 and 22579");
    }

    // The tool keeps its previous version for a file that gives no bytes.
    const int before = fixture->tool->updateFirmwareVersion();
    fixture->tool->setUpdateFirmwareFile(url);
    const int after = fixture->tool->updateFirmwareVersion();
    if (after != (expectedVersion < 0 ? before : expectedVersion))
        fail("the tool's update version differs from the loaded image");
    return 0;
}
