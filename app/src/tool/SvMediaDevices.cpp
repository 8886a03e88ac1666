/*
 * Keeps the list of attached cameras whose USB ids belong to the product named by the filter. A
 * rebuild asks the current source for its inputs, reads vid and pid from each identity text, and
 * fills two parallel lists before it signals. The backend state decides whether the source may be
 * asked at all. Installing a source only resets that state, so the list stays as it was until the
 * next rebuild.
 */
#include "SvMediaDevices.h"

#include "HS.h"
#include "SvCameraId.h"
#include "SvProductRules.h"
#include "SvVideoNodes.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMutex>
#include <QRegularExpression>

Q_LOGGING_CATEGORY(lcCameraList, "vfu.camera.list", QtInfoMsg)

namespace {

const QString productVistrel = SvProductRules::productName();
const QString normalVid = SvProductRules::normalModeVid();
const QString normalPid = SvProductRules::normalModePid();
const QString downloadVid = SvProductRules::downloadModeVid();
const QString downloadPid = SvProductRules::downloadModePid();

// Read and written only under instanceMutex().
SvMediaDevices *storedInstance = nullptr;

// A function-local static is built on first use, so the lock exists however early instance() is
// called.
QMutex &instanceMutex()
{
    static QMutex mutex;
    return mutex;
}

} // namespace

SvMediaDevices::SvMediaDevices()
    : QObject(nullptr)
{
    // The system's device list, or an empty source where there is none.
    setVideoInputSource({});
}

SvMediaDevices::~SvMediaDevices() = default;

SvMediaDevices *SvMediaDevices::instance()
{
    QMutexLocker lock(&instanceMutex());
    if (!storedInstance) {
        // The constructor runs with the mutex held, and QMutex is not recursive: code reached from
        // it must not call instance(), or it deadlocks.
        storedInstance = new SvMediaDevices;
        // The list is rebuilt on the user interface thread, whoever asked first.
        if (QCoreApplication *app = QCoreApplication::instance(); app && storedInstance->thread() != app->thread())
            storedInstance->moveToThread(app->thread());
        // The clean-up takes the same mutex, so it must not run before this call has released it.
        HS::initSingleton(storedInstance, [] {
            QMutexLocker cleanupLock(&instanceMutex());
            if (storedInstance) {
                delete storedInstance;
                storedInstance = nullptr;
            }
        });
    }
    return storedInstance;
}

QString SvMediaDevices::filterProductName() const
{
    return m_filterProductName;
}

void SvMediaDevices::setFilterProductName(const QString &productName)
{
    if (productName == m_filterProductName)
        return;
    m_filterProductName = productName;
    Q_EMIT filterProductNameChanged();
    // Runs after the name signal, so a handler of that signal still reads the list of the previous
    // filter.
    updateFilteredVideoInputs();
}

QList<SvCameraDevice> SvMediaDevices::filteredVideoInputs() const
{
    return m_filteredVideoInputs;
}

QString SvMediaDevices::vid(const QString &deviceId) const
{
    // The leading ".*" is greedy, so the last "vid_" followed by four letters or digits wins:
    // "vid_1111 vid_2222" gives "2222". The match is case-sensitive and keeps the letter case
    // found.
    return firstCapture(deviceId, QStringLiteral(".*vid_([0-9A-Za-z]{4}).*$"));
}

QString SvMediaDevices::pid(const QString &deviceId) const
{
    return firstCapture(deviceId, QStringLiteral(".*pid_([0-9A-Za-z]{4}).*$"));
}

QString SvMediaDevices::productName(const QString &vid, const QString &pid) const
{
    if (vid == normalVid && pid == normalPid)
        return productVistrel;
    // Both modes map to the same product name, so a camera passes the filter in either one.
    if (vid == downloadVid && pid == downloadPid)
        return productVistrel;
    return {};
}

bool SvMediaDevices::isDownloadMode(const QString &vid, const QString &pid) const
{
    return productName(vid, pid) == productVistrel && vid == downloadVid && pid == downloadPid;
}

QString SvMediaDevices::normalModeVid()
{
    return normalVid;
}

QString SvMediaDevices::normalModePid()
{
    return normalPid;
}

QString SvMediaDevices::deviceIdString(const SvCameraDevice &device)
{
    return deviceIdString(device.id());
}

QString SvMediaDevices::deviceIdString(const QByteArray &id)
{
    return SvCameraId::identityText(id);
}

void SvMediaDevices::setVideoInputSource(VideoInputSource source)
{
    if (!source) {
        if (!useSystemDeviceList()) {
            // Keeps m_source callable: invoking an empty std::function would throw in the rebuild.
            m_source = [] { return QList<VideoInput>(); };
            m_backend = BackendNotStarted;
        }
        return;
    }
    // The system's list is not watched while another source feeds the list.
    delete m_systemList;
    m_systemList = nullptr;
    m_source = std::move(source);
    // This also cancels a deferral, so deferBackendStart() has to come after the source is set.
    m_backend = BackendNotStarted;
}

bool SvMediaDevices::useSystemDeviceList(bool followChanges)
{
    if (!SvVideoNodes::isAvailable())
        return false;
    // Dropping the old object makes the next read build one with the new followChanges value.
    delete m_systemList;
    m_systemList = nullptr;
    // The nodes and their watcher are made by the first list asked for, on
    // the list's thread.
    m_source = [this, followChanges] {
        if (!m_systemList) {
            m_systemList = new SvVideoNodes(this, followChanges);
            connect(m_systemList, &SvVideoNodes::changed, this, &SvMediaDevices::updateFilteredVideoInputs);
        }
        return m_systemList->videoInputs();
    };
    m_backend = BackendNotStarted;
    return true;
}

QStringList SvMediaDevices::filteredDeviceIds() const
{
    return m_filteredDeviceIds;
}

void SvMediaDevices::deferBackendStart()
{
    // Once the source has been read, a late call changes nothing and the list stays filled.
    if (m_backend == BackendNotStarted)
        m_backend = BackendDeferred;
}

void SvMediaDevices::startBackend()
{
    if (m_backend != BackendNotStarted && m_backend != BackendDeferred)
        return;
    // Lifts a deferral, so the rebuild below asks the source and counts as its first start.
    m_backend = BackendNotStarted;
    updateFilteredVideoInputs();
}

bool SvMediaDevices::isBackendStarted() const
{
    return m_backend == BackendStarted;
}

void SvMediaDevices::updateFilteredVideoInputs()
{
    // A change reported from inside the backend's creation: the list that
    // the creating call returns already holds it.
    if (m_backend == BackendStarting)
        return;
    QList<VideoInput> inputs;
    // While deferred, inputs stays empty, but the lists are still cleared and the signal still
    // sent.
    if (m_backend != BackendDeferred) {
        // Only the first read passes through BackendStarting, so the early return above covers
        // that read alone.
        const bool starting = m_backend == BackendNotStarted;
        if (starting)
            m_backend = BackendStarting;
        inputs = m_source();
        m_backend = BackendStarted;
        if (starting)
            qCDebug(lcCameraList) << "multimedia backend started";
    }
    m_filteredVideoInputs.clear();
    m_filteredDeviceIds.clear();
    for (const VideoInput &input : std::as_const(inputs)) {
        // An input with unknown ids has an empty product name, which would equal an empty filter
        // and be listed without this check.
        if (m_filterProductName.isEmpty())
            continue;
        if (productName(vid(input.deviceId), pid(input.deviceId)) == m_filterProductName) {
            // Both lists grow together, which keeps their indexes aligned.
            m_filteredVideoInputs.append(input.device);
            m_filteredDeviceIds.append(input.deviceId);
        }
    }
    qCDebug(lcCameraList) << "camera list rebuilt:" << m_filteredVideoInputs.size() << "of" << inputs.size()
                          << "video inputs pass the filter" << m_filterProductName;
    // Sent after every rebuild that gets here, even if the list came out the same.
    Q_EMIT filteredVideoInputsChanged();
}

QString SvMediaDevices::firstCapture(const QString &text, const QString &pattern)
{
    const QRegularExpression expression(pattern);
    QString result;
    if (text.isEmpty())
        return result;
    const QRegularExpressionMatch match = expression.match(text, 0);
    if (match.hasMatch())
        result = match.captured(1);
    // Empty both for empty text and for no match; callers cannot tell the two apart.
    return result;
}
