// The log file and its rotated copy stay within the cap together, however
// the lines come; the newest line is always in the log. No line shows a
// secret or a link's user info. Several processes writing the one log lose
// no line to each other's rotations.
#include <HLog.h>

#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

#if defined(Q_OS_UNIX)
#  include <fcntl.h>
#  include <unistd.h>
#endif

class TestHLog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void capCoversLogAndRotatedCopy_data()
    {
        QTest::addColumn<int>("lineLength");
        QTest::addColumn<int>("lines");
        QTest::addRow("short lines") << 100 << 40000;
        QTest::addRow("long lines") << 60000 << 100;
        QTest::addRow("lines larger than the file") << 3 * int(HLog::MaxFileSize) << 4;
    }

    void capCoversLogAndRotatedCopy()
    {
        QFETCH(int, lineLength);
        QFETCH(int, lines);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("test.log"));
        HLog::openLogFile(path);
#if defined(Q_OS_UNIX)
        // Megabytes of lines on standard error help nobody.
        const int savedStderr = ::dup(2);
        const int devNull = ::open("/dev/null", O_WRONLY);
        ::dup2(devNull, 2);
#endif
        // Straight to the framework's handler: the test runner has its own.
        const QMessageLogContext context("tst_hlog.cpp", 1, "test", "default");
        const QString text(lineLength, QLatin1Char('x'));
        for (int i = 0; i < lines; ++i)
            HLog::handleMessage(QtWarningMsg, context, QString::number(i) + QLatin1Char(' ') + text);
        HLog::handleMessage(QtWarningMsg, context, QStringLiteral("last line"));
#if defined(Q_OS_UNIX)
        ::dup2(savedStderr, 2);
        ::close(savedStderr);
        ::close(devNull);
#endif
        HLog::closeLogFile();
        const qint64 total = QFileInfo(path).size() + QFileInfo(path + QStringLiteral(".1")).size();
        QVERIFY2(total <= HLog::MaxFileSize, qPrintable(QString::number(total)));
        QVERIFY(QFileInfo::exists(path + QStringLiteral(".1")));
        QFile log(path);
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().contains("last line"));
    }

    void masked_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::addRow("secret") << "no package s3cret_token.x" << "no package ***";
        QTest::addRow("secret in capitals") << "NO PACKAGE S3CRET_TOKEN.X" << "NO PACKAGE ***";
        QTest::addRow("secret in a link's path") << "refused: http://h.invalid/s3cret_token.x/a.bin"
                                                 << "refused: http://h.invalid/***/a.bin";
        QTest::addRow("user info") << "https://name:pass@h.invalid/a.bin" << "https://***@h.invalid/a.bin";
        QTest::addRow("user info, JSON") << "{\"downloadLink\": \"https://name:pass@h.invalid/a\"}"
                                         << "{\"downloadLink\": \"https://***@h.invalid/a\"}";
        QTest::addRow("user info, percent-encoded") << "https%3A%2F%2Fname%3Apass%40h.invalid%2Fa.bin"
                                                    << "https%3A%2F%2F***%40h.invalid%2Fa.bin";
        QTest::addRow("an @ in the path is no user info") << "https://h.invalid/a@b.bin" << "https://h.invalid/a@b.bin";
        QTest::addRow("mail address") << "ask support@h.invalid" << "ask support@h.invalid";
    }

    void masked()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        HLog::addSecret(QStringLiteral("s3cret_token.x"));
        QCOMPARE(HLog::masked(text), expected);

        // And so every line of the log.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("masked.log"));
        HLog::openLogFile(path);
        HLog::setConsoleOutput(false);
        const QMessageLogContext context("tst_hlog.cpp", 1, "test", "default");
        HLog::handleMessage(QtWarningMsg, context, text);
        HLog::setConsoleOutput(true);
        HLog::closeLogFile();
        QFile log(path);
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString line = QString::fromUtf8(log.readAll());
        QVERIFY2(line.trimmed().endsWith(expected), qPrintable(line));
    }

    // A window and thirty command lines at once, together less than the
    // cap: every line of every process is in the log or its rotated copy
    // (one rotation on the way), once.
    void processesWritingOneLogLoseNoLine()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("shared.log"));
        struct Writer
        {
            QString tag;
            int lines;
        };
        std::vector<Writer> writers{{QStringLiteral("window"), 4000}};
        for (int i = 0; i < 30; ++i)
            writers.push_back({QStringLiteral("cli%1").arg(i), 150});
        for (int round = 0; round < 3; ++round) {
            QFile::remove(path);
            QFile::remove(path + QStringLiteral(".1"));
            std::vector<std::unique_ptr<QProcess>> processes;
            for (const Writer &writer : writers) {
                auto process = std::make_unique<QProcess>();
                process->setProcessChannelMode(QProcess::ForwardedChannels);
                process->start(QCoreApplication::applicationFilePath(),
                               {QStringLiteral("--write-lines"), path, writer.tag, QString::number(writer.lines)});
                processes.push_back(std::move(process));
            }
            for (auto &process : processes) {
                QVERIFY(process->waitForFinished(60000));
                QCOMPARE(process->exitCode(), 0);
            }
            QByteArray all;
            for (const QString &file : {path + QStringLiteral(".1"), path}) {
                QFile f(file);
                if (f.open(QIODevice::ReadOnly))
                    all += f.readAll();
            }
            QVERIFY2(all.size() < HLog::MaxFileSize, "the test's lines must fit the cap");
            QSet<QByteArray> seen;
            int total = 0;
            for (const QByteArray &line : all.split('\n')) {
                const int at = line.indexOf("line ");
                if (at < 0)
                    continue;
                const QByteArray key = line.mid(at + 5).split(' ').mid(0, 2).join(' ');
                QVERIFY2(!seen.contains(key), key.constData());
                seen.insert(key);
                ++total;
            }
            for (const Writer &writer : writers) {
                for (int i = 0; i < writer.lines; i += 97) {
                    const QByteArray key = writer.tag.toUtf8() + ' ' + QByteArray::number(i);
                    QVERIFY2(seen.contains(key), qPrintable(QStringLiteral("round %1: %2 lost (%3 lines kept)")
                                                                .arg(round).arg(QString::fromUtf8(key)).arg(total)));
                }
            }
            int expected = 0;
            for (const Writer &writer : writers)
                expected += writer.lines;
            QCOMPARE(total, expected);
        }
    }
};

namespace {
// One writer process of the test above.
int writeLines(const char *path, const char *tag, const char *count)
{
    HLog::setConsoleOutput(false);
    HLog::openLogFile(QString::fromLocal8Bit(path));
    const QMessageLogContext context("tst_hlog.cpp", 1, "writer", "default");
    const int lines = QByteArray(count).toInt();
    for (int i = 0; i < lines; ++i)
        HLog::handleMessage(QtWarningMsg, context,
                            QStringLiteral("line %1 %2 ").arg(QLatin1String(tag)).arg(i) + QString(40, QLatin1Char('x')));
    HLog::closeLogFile();
    return 0;
}
} // namespace

int main(int argc, char **argv)
{
    if (argc == 5 && qstrcmp(argv[1], "--write-lines") == 0)
        return writeLines(argv[2], argv[3], argv[4]);
    QCoreApplication application(argc, argv);
    TestHLog test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_hlog.moc"
