#include "SvContentDigest.h"

#include <QCryptographicHash>
#include <QLibrary>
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

constexpr int leafDigestSize = 64;
// The leaves are few (64 for the largest image): more threads than that,
// or than a busy machine offers, only cost their start.
constexpr int maxThreads = 8;

// libcrypto's BLAKE2b-512, loaded on first use (not at start-up: a process
// that never hashes a large file pays nothing for it). Its API is stable
// across 3.x.
class CryptoBlake2b
{
public:
    static const CryptoBlake2b &instance()
    {
        static const CryptoBlake2b crypto;
        return crypto;
    }
    bool isLoaded() const { return m_md != nullptr; }

    // One hash; false on any failure of the library.
    bool hash(const std::function<bool(const std::function<bool(const char *, qsizetype)> &)> &feed,
              char *out) const
    {
        void *ctx = m_ctxNew();
        if (!ctx)
            return false;
        unsigned int length = 0;
        bool ok = m_init(ctx, m_md, nullptr) == 1;
        ok = ok && feed([&](const char *data, qsizetype size) { return m_update(ctx, data, size_t(size)) == 1; });
        ok = ok && m_final(ctx, reinterpret_cast<unsigned char *>(out), &length) == 1 && length == leafDigestSize;
        m_ctxFree(ctx);
        return ok;
    }

private:
    using MdFunction = const void *(*)();
    using CtxNew = void *(*)();
    using CtxFree = void (*)(void *);
    using Init = int (*)(void *, const void *, void *);
    using Update = int (*)(void *, const void *, size_t);
    using Final = int (*)(void *, unsigned char *, unsigned int *);

    CryptoBlake2b()
    {
        QLibrary library(QStringLiteral("crypto"), 3);
        library.setLoadHints(QLibrary::PreventUnloadHint);
        if (!library.load())
            return;
        const auto md = reinterpret_cast<MdFunction>(library.resolve("EVP_blake2b512"));
        m_ctxNew = reinterpret_cast<CtxNew>(library.resolve("EVP_MD_CTX_new"));
        m_ctxFree = reinterpret_cast<CtxFree>(library.resolve("EVP_MD_CTX_free"));
        m_init = reinterpret_cast<Init>(library.resolve("EVP_DigestInit_ex"));
        m_update = reinterpret_cast<Update>(library.resolve("EVP_DigestUpdate"));
        m_final = reinterpret_cast<Final>(library.resolve("EVP_DigestFinal_ex"));
        if (md && m_ctxNew && m_ctxFree && m_init && m_update && m_final)
            m_md = md();
    }

    const void *m_md = nullptr;
    CtxNew m_ctxNew = nullptr;
    CtxFree m_ctxFree = nullptr;
    Init m_init = nullptr;
    Update m_update = nullptr;
    Final m_final = nullptr;
};

// Loading libcrypto costs about 3 MiB of memory and a few milliseconds; it
// pays only where Qt's hash would take long.
constexpr qint64 cryptoFrom = qint64(32) * 1024 * 1024;

// BLAKE2b-512 of what `feed` hands over, into `out` (64 bytes).
bool hashLeaf(const std::function<bool(const std::function<bool(const char *, qsizetype)> &)> &feed, char *out,
              bool large)
{
    if (large && CryptoBlake2b::instance().isLoaded())
        return CryptoBlake2b::instance().hash(feed, out);
    QCryptographicHash hash(QCryptographicHash::Blake2b_512);
    if (!feed([&](const char *data, qsizetype size) {
            hash.addData(QByteArrayView(data, size));
            return true;
        }))
        return false;
    const QByteArrayView digest = hash.resultView();
    std::copy(digest.begin(), digest.end(), out);
    return true;
}

qint64 leafCount(qint64 size)
{
    return size <= 0 ? 1 : (size + SvContentDigest::leafSize - 1) / SvContentDigest::leafSize;
}

// Runs hashLeaf(i) for every leaf on up to maxThreads threads (this one
// among them); false when any leaf failed.
bool forEachLeaf(qint64 leaves, const std::function<bool(qint64)> &hashLeafAt)
{
    const int threads = int(qMin<qint64>(leaves, qBound(1, QThread::idealThreadCount(), maxThreads)));
    std::atomic<qint64> next{0};
    std::atomic<bool> ok{true};
    auto work = [&] {
        for (qint64 i = next++; i < leaves && ok; i = next++) {
            if (!hashLeafAt(i))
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
    hash.addData(QByteArrayView("vistrel blake2b tree\n"));
    uchar numbers[16];
    qToLittleEndian<quint64>(quint64(SvContentDigest::leafSize), numbers);
    qToLittleEndian<quint64>(quint64(size), numbers + 8);
    hash.addData(QByteArrayView(reinterpret_cast<const char *>(numbers), sizeof numbers));
    hash.addData(leafDigests);
    return hash.result().toHex();
}

} // namespace

QByteArray SvContentDigest::of(QByteArrayView bytes)
{
    const qint64 size = bytes.size();
    const qint64 leaves = leafCount(size);
    QByteArray leafDigests(leaves * leafDigestSize, '\0');
    leafDigests.detach(); // written by several threads: no shared copy behind it
    const bool ok = forEachLeaf(leaves, [&](qint64 i) {
        const QByteArrayView leaf = bytes.sliced(i * leafSize, qMin(leafSize, size - i * leafSize));
        return hashLeaf([&](const auto &add) { return add(leaf.data(), leaf.size()); },
                        leafDigests.data() + i * leafDigestSize, size >= cryptoFrom);
    });
    return ok ? root(size, leafDigests) : QByteArray();
}

#ifdef Q_OS_UNIX
QByteArray SvContentDigest::ofFile(int fd, qint64 size)
{
    if (fd < 0 || size < 0)
        return {};
    const qint64 leaves = leafCount(size);
    QByteArray leafDigests(leaves * leafDigestSize, '\0');
    leafDigests.detach();
    const bool ok = forEachLeaf(leaves, [&](qint64 i) {
        // Read in small pieces: the buffers of all threads count in the
        // process's memory, and larger reads are not faster from the cache.
        constexpr qint64 piece = 128 * 1024;
        QByteArray buffer(piece, Qt::Uninitialized);
        const qint64 start = i * leafSize;
        const qint64 end = qMin(size, start + leafSize);
        return hashLeaf(
            [&](const auto &add) {
                for (qint64 offset = start; offset < end;) {
                    const ssize_t n = ::pread(fd, buffer.data(), size_t(qMin(piece, end - offset)), off_t(offset));
                    if (n < 0 && errno == EINTR)
                        continue;
                    if (n <= 0 || !add(buffer.constData(), qsizetype(n)))
                        return false; // an error, or the file is shorter than it was
                    offset += n;
                }
                return true;
            },
            leafDigests.data() + i * leafDigestSize, size >= cryptoFrom);
    });
    return ok ? root(size, leafDigests) : QByteArray();
}
#endif

QByteArray SvContentDigest::plainOf(QByteArrayView bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Blake2b_256).toHex();
}
