// The program's own masking of the service token and of links' user info:
// in the texts it prints and in every message logged once a secret is known.
#include "SvSecrets.h"

#include <QStringList>
#include <QTest>

namespace {

// Filled by capture(); loggedLines() empties it first, so lines logged earlier in the run do not
// enter its comparison.
QStringList captured;
// The handler that was in place before capture(), kept so that cleanupTestCase() can put it back.
QtMessageHandler testHandler = nullptr;

void capture(QtMsgType, const QMessageLogContext &, const QString &message)
{
    captured.append(message);
}

} // namespace

class tst_Secrets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Installed before the first secret: the masking handler forwards to it.
        testHandler = qInstallMessageHandler(capture);
        SvSecrets::add(QStringLiteral("T0ken-42.z"));
        // An empty secret must not turn into a match for everything: the rows below still expect
        // ordinary text to come back unchanged.
        SvSecrets::add(QString());
    }

    void cleanupTestCase() { qInstallMessageHandler(testHandler); }

    void maskedText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::addRow("token") << "unknown package T0ken-42.z" << "unknown package ***";
        // Matching ignores case, but the text around the token keeps its own.
        QTest::addRow("token, other case") << "UNKNOWN t0KEN-42.Z" << "UNKNOWN ***";
        QTest::addRow("token in a path") << "http://h.invalid/T0ken-42.z/f.bin" << "http://h.invalid/***/f.bin";
        QTest::addRow("name and password") << "get https://me:pw@h.invalid/f.bin" << "get https://***@h.invalid/f.bin";
        QTest::addRow("two links") << "ftp://a@h.invalid and http://b:c@h.invalid/x"
                                   << "ftp://***@h.invalid and http://***@h.invalid/x";
        // Here the user info lies between an encoded // and an encoded @. Escapes in either case
        // (%2f, %3A) are understood, and those outside the masked part stay as they were written.
        QTest::addRow("percent-encoded") << "https%3a%2f%2fme%3Apw%40h.invalid%2Ff" << "https%3a%2f%2f***%40h.invalid%2Ff";
        // An @ marks user info only ahead of the host; in the path or the query it is left alone.
        QTest::addRow("@ after the host") << "https://h.invalid/a@b.bin?x=@" << "https://h.invalid/a@b.bin?x=@";
        QTest::addRow("mail address") << "write to help@h.invalid" << "write to help@h.invalid";
        QTest::addRow("quoted link") << "{\"u\":\"http://me@h.invalid\"}" << "{\"u\":\"http://***@h.invalid\"}";
        QTest::addRow("nothing to mask") << "plain text" << "plain text";
    }

    void maskedText()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(SvSecrets::masked(text), expected);
    }

    void loggedLines()
    {
        captured.clear();
        qWarning("answer for t0ken-42.Z from https://me:pw@h.invalid/");
        qInfo("nothing secret");
        // Comparing the whole list also shows that a line without a secret still arrives, and that
        // each message is forwarded once.
        QCOMPARE(captured, (QStringList{QStringLiteral("answer for *** from https://***@h.invalid/"),
                                        QStringLiteral("nothing secret")}));
    }
};

QTEST_GUILESS_MAIN(tst_Secrets)

#include "tst_secrets.moc"
