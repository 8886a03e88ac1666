#pragma once

#include <QByteArray>
#include <QtGlobal>

#if defined(Q_OS_UNIX)
#  include <cerrno>
#  include <unistd.h>

namespace SvPosixIo {

// Writes all of bytes to fd, again after a signal or a short write; false
// at the first error.
inline bool writeAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        left -= n;
    }
    return true;
}

} // namespace SvPosixIo
#endif
