// The log file and its rotated copy stay within the cap together, however
// the lines come; the newest line is always in the log.
#include <HLog.h>

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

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
};

QTEST_GUILESS_MAIN(TestHLog)
#include "tst_hlog.moc"
