#include "SvContentDigest.h"
#include "SvFirmwareImage.h"
#include "SvFirmwareStore.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

namespace {

QByteArray randomBytes(qint64 size, quint32 seed)
{
    QByteArray bytes(size, '\0');
    QRandomGenerator random(seed);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char(random.bounded(256));
    return bytes;
}

// The tree spelled out the slow way, one leaf after another and with Qt's
// BLAKE2b only: stored records were written by the threaded code, with the
// system's libcrypto where it loads, and must keep matching wherever they
// are checked.
QByteArray sequentialTree(const QByteArray &bytes)
{
    constexpr qint64 leaf = 1024 * 1024;
    QByteArray leaves;
    qint64 offset = 0;
    do {
        leaves += QCryptographicHash::hash(bytes.mid(offset, leaf), QCryptographicHash::Blake2b_512);
        offset += leaf;
    } while (offset < bytes.size());
    uchar numbers[16];
    qToLittleEndian<quint64>(quint64(leaf), numbers);
    qToLittleEndian<quint64>(quint64(bytes.size()), numbers + 8);
    return QCryptographicHash::hash("vistrel blake2b tree\n" + QByteArray(reinterpret_cast<char *>(numbers), 16)
                                        + leaves,
                                    QCryptographicHash::Blake2b_256)
        .toHex();
}

} // namespace

class tst_ContentDigest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sizes_data()
    {
        QTest::addColumn<qint64>("size");
        const qint64 leaf = SvContentDigest::leafSize;
        QTest::newRow("empty") << qint64(0);
        QTest::newRow("one byte") << qint64(1);
        QTest::newRow("factory image size") << qint64(110818);
        QTest::newRow("one byte short of a leaf") << leaf - 1;
        QTest::newRow("one leaf") << leaf;
        QTest::newRow("one byte into a second leaf") << leaf + 1;
        QTest::newRow("many leaves, a short last one") << 11 * leaf + 12345;
        // From 32 MiB on the leaves go to libcrypto where it loads.
        QTest::newRow("one byte short of the libcrypto size") << 32 * leaf - 1;
        QTest::newRow("large: libcrypto where it loads") << 40 * leaf + 7;
    }

    // In memory and from a file, on however many threads: one value, the
    // tree's, and one that changes with any byte and with the length.
    void sizes()
    {
        QFETCH(qint64, size);
        const QByteArray bytes = randomBytes(size, quint32(size) + 1);
        const QByteArray digest = SvContentDigest::of(bytes);
        QCOMPARE(digest, sequentialTree(bytes));
        QCOMPARE(digest.size(), 64);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("image.bin"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), size);
        file.close();
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
        QVERIFY(fd >= 0);
        QCOMPARE(SvContentDigest::ofFile(fd, size), digest);
        // A file shorter than it claims to be has no digest.
        QCOMPARE(SvContentDigest::ofFile(fd, size + 1), QByteArray());
        ::close(fd);

        if (size > 0) {
            QByteArray changed = bytes;
            changed[size - 1] = char(changed.at(size - 1) ^ 1);
            QVERIFY(SvContentDigest::of(changed) != digest);
            QVERIFY(SvContentDigest::of(bytes.chopped(1)) != digest);
        }
        QVERIFY(SvContentDigest::of(bytes + '\0') != digest);
    }

    // The format of stored records: a known content, a known digest.
    void knownValue()
    {
        QByteArray bytes(qint64(9) * 1024 * 1024 + 7, '\0');
        for (qint64 i = 0; i < bytes.size(); ++i)
            bytes[i] = char(i * 7 + (i >> 12));
        QCOMPARE(SvContentDigest::of(bytes), sequentialTree(bytes));
        QCOMPARE(SvContentDigest::of(bytes), QByteArray("a1bcfd1091ef86caac91c72c49260a0b70dd886da7914a8c8ebc6b88349c8b5a"));
    }

    // A store written by the previous version (plain BLAKE2b-256 records)
    // stays usable: offered, and checked by that digest before a flash.
    void recordsOfBothFormats_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<bool>("changed");
        QTest::addColumn<int>("expected");
        using F = SvFirmwareStore::RecordFormat;
        using C = SvFirmwareStore::RecordCheck;
        QTest::newRow("plain, same bytes") << int(F::Plain) << false << int(C::Matches);
        QTest::newRow("plain, one byte changed") << int(F::Plain) << true << int(C::Differs);
        QTest::newRow("tree, same bytes") << int(F::Tree) << false << int(C::Matches);
        QTest::newRow("tree, one byte changed") << int(F::Tree) << true << int(C::Differs);
    }

    void recordsOfBothFormats()
    {
        QFETCH(int, format);
        QFETCH(bool, changed);
        QFETCH(int, expected);
        QTemporaryDir dir;
        const SvFirmwareStore store(dir.path());
        const QString name = QStringLiteral("vistrel_1.0.0.6.bin");
        QByteArray bytes = randomBytes(5 * 1024 * 1024, 3);
        const auto recordFormat = SvFirmwareStore::RecordFormat(format);
        const QByteArray digest = recordFormat == SvFirmwareStore::RecordFormat::Tree ? SvContentDigest::of(bytes)
                                                                                       : SvContentDigest::plainOf(bytes);
        QVERIFY(store.writeRecord(name, digest, bytes.size(), nullptr, recordFormat));
        if (changed)
            bytes[12345] = char(bytes.at(12345) ^ 0x40);
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
        file.close();

        QVERIFY(store.hasValidRecord(name));
        QCOMPARE(store.pick(), name);
        QCOMPARE(int(store.checkRecord(SvFirmwareImage::loadPath(dir.filePath(name)))), expected);
    }
};

QTEST_GUILESS_MAIN(tst_ContentDigest)
#include "tst_contentdigest.moc"
