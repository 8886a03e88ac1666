// The camera vendor's library, loaded when the program starts to use it.
//
// The library is closed and not part of the project, so the programs do not
// link it: they look for it, and a build or package without it knows that
// and says so instead of pretending to flash. The places, in order:
//   1. the program's private library folder (VFU_PRIVATE_LIBDIR_FROM_BIN,
//      relative to the executable), where the package installs the
//      vendor's file under its SONAME;
//   2. beside the executable: the build tree, where the project's stand-in
//      (platform/sunplus, which drives the simulated camera) is built, and
//      a Windows installation;
//   3. the name alone, through the dynamic linker: a library already loaded
//      into the process (the test programs link the stand-in) or one the
//      system provides.
// The package never carries the stand-in, so an installed program finds
// either the vendor's own library or nothing.
#include "SvCameraLibrary.h"

#include <SunplusCamera.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QLoggingCategory>
#include <QStringList>

#ifndef VFU_VENDOR_LIBRARY_NAME
#  ifdef Q_OS_WIN
#    define VFU_VENDOR_LIBRARY_NAME "SunplusCamera.dll"
#  else
#    define VFU_VENDOR_LIBRARY_NAME "libSunplusCamera.so"
#  endif
#endif
#ifndef VFU_PRIVATE_LIBDIR_FROM_BIN
#  define VFU_PRIVATE_LIBDIR_FROM_BIN "../lib/vistrelfwupdate"
#endif

namespace {

// The result of every call while no library is loaded: not 0, so nothing
// that forgot to ask isAvailable() can take it for success.
constexpr int32_t kNotInstalled = -1;

QString executableFolder()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    // Before the application object exists (Linux): the running file's folder.
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
}

class SunplusCameraLibrary final : public SvCameraLibrary
{
public:
    SunplusCameraLibrary()
    {
        const QString name = QStringLiteral(VFU_VENDOR_LIBRARY_NAME);
        const QString folder = executableFolder();
        QStringList candidates;
        if (!folder.isEmpty()) {
            candidates << QDir::cleanPath(folder + QStringLiteral("/" VFU_PRIVATE_LIBDIR_FROM_BIN "/") + name)
                       << QDir::cleanPath(folder + QLatin1Char('/') + name);
        }
        candidates << name;
        for (const QString &candidate : std::as_const(candidates)) {
            if (candidate.contains(QLatin1Char('/')) && !QFileInfo(candidate).isFile())
                continue;
            library.setFileName(candidate);
            if (library.load() && resolve())
                break;
            if (library.isLoaded()) {
                qWarning("[Camera] %s is not the camera vendor's library: it lacks its functions",
                         qPrintable(library.fileName()));
                library.unload();
            }
            clear();
        }
        if (available)
            qInfo("[Camera] camera vendor's library: %s", qPrintable(library.fileName()));
        else
            qWarning("[Camera] the camera vendor's library (%s) is not installed: flashing is unavailable",
                     VFU_VENDOR_LIBRARY_NAME);
    }

    bool isAvailable() const override { return available; }

    int32_t initId(uint16_t vendorId, uint16_t productId) override
    {
        return available ? init(vendorId, productId) : kNotInstalled;
    }
    int32_t unInit(int32_t reserved) override { return available ? uninit(reserved) : kNotInstalled; }
    int32_t firmwareVersion(int32_t reserved, int32_t *version) override
    {
        return available ? getVersion(reserved, version) : kNotInstalled;
    }
    int32_t flashType(uint8_t *type) override { return available ? getFlashType(type) : kNotInstalled; }
    int32_t download(const uint8_t *image, int32_t size, uint8_t type, uint8_t *status1, uint8_t *status2,
                     uint8_t *status3, uint8_t *progress, int32_t reserved1, int32_t reserved2,
                     ProgressCallback callback, void *reserved3) override
    {
        if (!available)
            return kNotInstalled;
        return downloadVerbose(image, size, type, status1, status2, status3, progress, reserved1, reserved2,
                               callback, reserved3);
    }
    int32_t reset() override { return available ? resetCamera() : kNotInstalled; }

private:
    template<typename F>
    bool bind(F *&function, const char *symbol)
    {
        function = reinterpret_cast<F *>(library.resolve(symbol));
        return function != nullptr;
    }

    // Each function's type is the header's own declaration.
    bool resolve()
    {
        available = bind(init, "SunplusCam_Init_ID") && bind(uninit, "SunplusCam_UnInit")
                    && bind(getVersion, "GetFWVersion") && bind(getFlashType, "Get_FlashType")
                    && bind(downloadVerbose, "Download_FW_Verbose") && bind(resetCamera, "Reset");
        return available;
    }

    void clear()
    {
        available = false;
        init = nullptr;
        uninit = nullptr;
        getVersion = nullptr;
        getFlashType = nullptr;
        downloadVerbose = nullptr;
        resetCamera = nullptr;
    }

    QLibrary library;
    bool available = false;
    decltype(SunplusCam_Init_ID) *init = nullptr;
    decltype(SunplusCam_UnInit) *uninit = nullptr;
    decltype(GetFWVersion) *getVersion = nullptr;
    decltype(Get_FlashType) *getFlashType = nullptr;
    decltype(Download_FW_Verbose) *downloadVerbose = nullptr;
    decltype(Reset) *resetCamera = nullptr;
};

} // namespace

SvCameraLibrary *SvCameraLibrary::vendor()
{
    // Built on the first call and kept until the program ends. Callers share this one object and
    // must not delete it.
    static SunplusCameraLibrary library;
    return &library;
}
