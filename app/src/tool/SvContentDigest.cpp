#include "SvContentDigest.h"

#include <QCryptographicHash>
#include <QThread>
#include <QtEndian>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <unistd.h>
#endif

namespace {

constexpr int digestSize = 32;
// The leaves are few (16 for the largest image): more threads than that,
// or than a busy machine offers, only cost their start.
constexpr int maxThreads = 8;

qint64 leafCount(qint64 size)
{
    return size <= 0 ? 1 : (size + SvContentDigest::leafSize - 1) / SvContentDigest::leafSize;
}

// Runs hashLeaf(i) for every leaf on up to maxThreads threads (this one
// among them); false when any leaf failed.
bool forEachLeaf(qint64 leaves, const std::function<bool(qint64)> &hashLeaf)
{
    const int threads = int(qMin<qint64>(leaves, qBound(1, QThread::idealThreadCount(), maxThreads)));
    std::atomic<qint64> next{0};
    std::atomic<bool> ok{true};
    auto work = [&] {
        for (qint64 i = next++; i < leaves && ok; i = next++) {
            if (!hashLeaf(i))
                ok = false;
        }
    };
    std::vector<std::thread> helpers;
    helpers.reserve(size_t(threads - 1));
    for (int t = 1; t < threads; ++t)
        helpers.emplace_back(work);
    work();
    for (std::thread &helper : helpers)
        helper.join();
    return ok;
}

QByteArray root(qint64 size, const QByteArray &leafDigests)
{
    QCryptographicHash hash(QCryptographicHash::Blake2b_256);
    hash.addData(QByteArrayView("vistrel blake2b-256 tree\n"));
    uchar numbers[16];
    qToLittleEndian<quint64>(quint64(SvContentDigest::leafSize), numbers);
    qToLittleEndian<quint64>(quint64(size), numbers + 8);
    hash.addData(QByteArrayView(reinterpret_cast<const char *>(numbers), sizeof numbers));
    hash.addData(leafDigests);
    return hash.result().toHex();
}

void storeLeaf(QByteArray *leafDigests, qint64 i, QCryptographicHash &hash)
{
    const QByteArrayView digest = hash.resultView();
    std::copy(digest.begin(), digest.end(), leafDigests->begin() + i * digestSize);
}

} // namespace

QByteArray SvContentDigest::of(QByteArrayView bytes)
{
    const qint64 size = bytes.size();
    const qint64 leaves = leafCount(size);
    QByteArray leafDigests(leaves * digestSize, '\0');
    leafDigests.detach(); // written by several threads: no shared copy behind it
    forEachLeaf(leaves, [&](qint64 i) {
        QCryptographicHash hash(QCryptographicHash::Blake2b_256);
        hash.addData(bytes.sliced(i * leafSize, qMin(leafSize, size - i * leafSize)));
        storeLeaf(&leafDigests, i, hash);
        return true;
    });
    return root(size, leafDigests);
}

#ifdef Q_OS_UNIX
QByteArray SvContentDigest::ofFile(int fd, qint64 size)
{
    if (fd < 0 || size < 0)
        return {};
    const qint64 leaves = leafCount(size);
    QByteArray leafDigests(leaves * digestSize, '\0');
    leafDigests.detach();
    const bool ok = forEachLeaf(leaves, [&](qint64 i) {
        // Read in small pieces: the buffers of all threads count in the
        // process's memory, and larger reads are not faster from the cache.
        constexpr qint64 piece = 128 * 1024;
        QByteArray buffer(piece, Qt::Uninitialized);
        QCryptographicHash hash(QCryptographicHash::Blake2b_256);
        qint64 offset = i * leafSize;
        const qint64 end = qMin(size, offset + leafSize);
        while (offset < end) {
            const ssize_t n = ::pread(fd, buffer.data(), size_t(qMin(piece, end - offset)), off_t(offset));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false; // an error, or the file is shorter than it was
            hash.addData(QByteArrayView(buffer.constData(), qsizetype(n)));
            offset += n;
        }
        storeLeaf(&leafDigests, i, hash);
        return true;
    });
    return ok ? root(size, leafDigests) : QByteArray();
}
#endif

QByteArray SvContentDigest::plainOf(QByteArrayView bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Blake2b_256).toHex();
}
