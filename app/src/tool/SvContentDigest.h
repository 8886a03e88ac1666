#pragma once

#include <QByteArray>
#include <QByteArrayView>

// The digest the store records for a firmware file's content.
//
// A tree of BLAKE2b: the content is cut into leaves of `leafSize` bytes,
// each leaf hashed on its own with BLAKE2b-512, and the root, BLAKE2b-256,
// hashes a fixed header (the scheme's name, the leaf size, the content's
// size) followed by the leaves' digests in order. The leaves are hashed on
// several threads, so a 64 MiB download is recorded in a fraction of the
// time one BLAKE2b pass over it takes; the size and the fixed leaf size make
// the encoding unambiguous, so two contents share a root only if BLAKE2b
// collides. The leaves of a large content are hashed by the system's
// libcrypto where it can be loaded (its BLAKE2b is about twice as fast as
// Qt's), all others by Qt: the values are the same.
//
// Records written before the tree kept plain BLAKE2b-256 of the whole
// content; `plainOf` computes that one to check them.
namespace SvContentDigest {

constexpr qint64 leafSize = qint64(1) * 1024 * 1024;

// Lower-case hex of the tree digest of `bytes`.
QByteArray of(QByteArrayView bytes);

#ifdef Q_OS_UNIX
// The tree digest of the first `size` bytes of the regular file open as
// `fd` (read with pread, the file offset is left alone); empty when the
// file cannot be read or is shorter.
QByteArray ofFile(int fd, qint64 size);
#endif

// Lower-case hex of BLAKE2b-256 of the whole of `bytes`.
QByteArray plainOf(QByteArrayView bytes);

} // namespace SvContentDigest
