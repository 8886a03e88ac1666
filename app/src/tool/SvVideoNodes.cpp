#include "SvVideoNodes.h"

#include "SvCameraId.h"

#include <QDir>

#if defined(Q_OS_LINUX)
#  include <cerrno>
#  include <fcntl.h>
#  include <linux/videodev2.h>
#  include <sys/ioctl.h>
#  include <unistd.h>
#endif

namespace {

#if defined(Q_OS_LINUX)
const QString deviceFolder = QStringLiteral("/dev");

// The card name of a video capture node, or nothing for any other file. The
// node is opened without blocking: a node that is not a camera (or a FIFO
// with no writer) must not hold the listing up.
bool captureNode(const QByteArray &path, QString *card)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    v4l2_capability capability{};
    int result = 0;
    do {
        result = ::ioctl(fd, VIDIOC_QUERYCAP, &capability);
    } while (result < 0 && errno == EINTR);
    ::close(fd);
    if (result < 0)
        return false;
    const quint32 caps =
        (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps : capability.capabilities;
    // A camera's metadata node is not a camera of its own.
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || (caps & V4L2_CAP_META_CAPTURE))
        return false;
    const char *text = reinterpret_cast<const char *>(capability.card);
    *card = QString::fromUtf8(text, int(qstrnlen(text, sizeof capability.card)));
    return true;
}
#endif

} // namespace

SvVideoNodes::SvVideoNodes(QObject *parent, bool watch)
    : QObject(parent)
{
#if defined(Q_OS_LINUX)
    if (!watch)
        return;
    // A node comes, goes or is renamed over (a re-enumeration) in /dev.
    m_watcher = new QFileSystemWatcher(this);
    m_watcher->addPath(deviceFolder);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &SvVideoNodes::changed);
#else
    Q_UNUSED(watch);
#endif
}

bool SvVideoNodes::isAvailable()
{
#if defined(Q_OS_LINUX)
    return true;
#else
    return false;
#endif
}

QList<SvMediaDevices::VideoInput> SvVideoNodes::videoInputs() const
{
    QList<SvMediaDevices::VideoInput> inputs;
#if defined(Q_OS_LINUX)
    if (!isAvailable())
        return inputs;
    const QStringList names = QDir(deviceFolder).entryList({QStringLiteral("video*")}, QDir::System, QDir::Name);
    for (const QString &name : names) {
        const QByteArray path = QFile::encodeName(deviceFolder + QLatin1Char('/') + name);
        QString card;
        if (!captureNode(path, &card))
            continue;
        inputs.append({SvCameraDevice(path, card), SvCameraId::identityText(path)});
    }
#endif
    return inputs;
}
