/*
 * Tests how HEnvironment parses its XML options, lays an override file over the embedded ones,
 * picks a variant of an option and turns versions into numbers. The override tests share one path:
 * writeOverride() puts XML into m_dir, initializeWith() names the file in VISTRELFWUPDATE_ENV and
 * calls initialize(), and the lookups then show which options won. The options are reached through
 * static calls and outlive a row, so each override row sets the variable first and initializes
 * again to replace what the row before it left.
 */
#include <HEnvironment.h>
#include <HS.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

class TestHEnvironment : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    // Stops the program through qFatal() on failure, because QVERIFY contains a plain return and
    // cannot be used in a function that returns a value.
    QString writeOverride(const QByteArray &content)
    {
        static int n = 0;
        // The counter gives each call its own file, override1.env, override2.env and so on, so no
        // row reads another row's text. The warning pattern in choice_data() also relies on the
        // word "override" in this name.
        const QString path = m_dir.filePath(QStringLiteral("override%1.env").arg(++n));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    void initializeWith(const QString &overridePath)
    {
        // An empty path removes the variable, so a value left by the previous row or the shell
        // cannot linger.
        if (overridePath.isEmpty())
            qunsetenv("VISTRELFWUPDATE_ENV");
        else
            qputenv("VISTRELFWUPDATE_ENV", QFile::encodeName(overridePath));
        HEnvironment::initialize(QStringLiteral("VistrelFWUpdate"), QStringLiteral("VistrelFWUpdate"),
                                 QStringLiteral("1.0.0.9"));
    }

private Q_SLOTS:
    void embeddedFile()
    {
        const QByteArray data = HS::loadData(QStringLiteral(":/VistrelFWUpdate.env"));
        QVERIFY(!data.isEmpty());
        // Every line ends with CR LF.
        QCOMPARE(data.count("\r\n"), data.count('\n'));
        QMap<QString, QString> options;
        QString error;
        QVERIFY2(HEnvironment::parseEnvironmentFile(data, &options, &error), qPrintable(error));
        // QMap returns its keys sorted, so the expected list must be in ascending order; an added
        // or removed option fails here.
        QCOMPARE(options.keys(), QStringList({"appupdate.api", "appupdate.api.staging", "appupdate.api.test",
                                              "appupdate.token", "appupdate.token.windows",
                                              "server.location"}));
        QCOMPARE(options.value("server.location"), QString());
        QCOMPARE(options.value("appupdate.token"), options.value("appupdate.token.windows"));
        for (const char *key : {"appupdate.api", "appupdate.api.staging", "appupdate.api.test"}) {
            const QUrl url(options.value(key));
            QCOMPARE(url.scheme(), QStringLiteral("https"));
            QCOMPARE(url.path(), QStringLiteral("/tvservice_api/api/response.php"));
        }
        QVERIFY(!options.contains("language"));
    }

    void parse_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");

        QTest::addRow("plain") << QByteArray("<environment><option key=\"a\">1</option></environment>") << true << "a" << "1";
        QTest::addRow("empty element") << QByteArray("<environment><option key=\"a\"/></environment>") << true << "a" << "";
        QTest::addRow("comments between") << QByteArray("<environment><!-- x --><option key=\"a\">v</option><!-- y --></environment>") << true << "a" << "v";
        QTest::addRow("entity") << QByteArray("<environment><option key=\"a\">x&amp;y</option></environment>") << true << "a" << "x&y";
        QTest::addRow("crlf") << QByteArray("<?xml version=\"1.0\"?>\r\n<environment>\r\n<option key=\"a\">v</option>\r\n</environment>\r\n") << true << "a" << "v";
        QTest::addRow("unclosed") << QByteArray("<environment><option key=\"a\">v</environment>") << false << "" << "";
        QTest::addRow("wrong root") << QByteArray("<options><option key=\"a\">v</option></options>") << false << "" << "";
        QTest::addRow("no key") << QByteArray("<environment><option>v</option></environment>") << false << "" << "";
        QTest::addRow("empty") << QByteArray() << false << "" << "";
        // The length is passed because the bytes include a zero: 3 escaped bytes and the 7 letters
        // of "garbage" make 10, while a plain C string would end after 2.
        QTest::addRow("garbage") << QByteArray("\xff\xfe\x00garbage", 10) << false << "" << "";
    }

    void parse()
    {
        QFETCH(QByteArray, xml);
        QFETCH(bool, ok);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QMap<QString, QString> options;
        QString error;
        QCOMPARE(HEnvironment::parseEnvironmentFile(xml, &options, &error), ok);
        if (ok) {
            // Checked before the value, since value() returns an empty string for a missing key
            // too and the "empty element" row expects an empty value.
            QVERIFY(options.contains(key));
            QCOMPARE(options.value(key), value);
        } else {
            QVERIFY(!error.isEmpty());
        }
    }

    // The endpoint and token choice, with the override file's options on top.
    void choice_data()
    {
        QTest::addColumn<QByteArray>("overrideXml");   // empty: no override file
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("choiceKey");
        QTest::addColumn<QString>("expectedKey");      // the option whose embedded value wins
        QTest::addColumn<QString>("expectedValue");    // or, if set, this literal value
        QTest::addColumn<QString>("warning");          // regular expression of the expected warning

        QTest::addRow("shipped: production") << QByteArray() << "appupdate.api" << "server.location" << "appupdate.api" << "" << "";
        // The choice key's value is appended to the option's name: "staging" turns appupdate.api
        // into appupdate.api.staging. When there is no such option, as with "mars" below, the
        // plain appupdate.api is expected.
        QTest::addRow("staging") << QByteArray("<environment><option key=\"server.location\">staging</option></environment>")
                                 << "appupdate.api" << "server.location" << "appupdate.api.staging" << "" << "";
        QTest::addRow("test") << QByteArray("<environment><option key=\"server.location\">test</option></environment>")
                              << "appupdate.api" << "server.location" << "appupdate.api.test" << "" << "";
        QTest::addRow("unknown variant falls back") << QByteArray("<environment><option key=\"server.location\">mars</option></environment>")
                                                    << "appupdate.api" << "server.location" << "appupdate.api" << "" << "";
        QTest::addRow("override replaces a value")
            << QByteArray("<environment><option key=\"server.location\">test</option>"
                          "<option key=\"appupdate.api.test\">http://127.0.0.1:1/x</option></environment>")
            << "appupdate.api" << "server.location" << "" << "http://127.0.0.1:1/x" << "";
        // The target is "linux" and the embedded file has no appupdate.token.linux, so the plain
        // token is expected.
        QTest::addRow("token by target") << QByteArray() << "appupdate.token" << "target" << "appupdate.token" << "" << "";
        // The option before the break is well formed, yet nothing from the file may count: the
        // production value is expected, not the test one.
        QTest::addRow("malformed override is ignored")
            << QByteArray("<environment><option key=\"server.location\">test</option>") << "appupdate.api"
            << "server.location" << "appupdate.api" << "" << "ignoring environment file .*override";
        QTest::addRow("missing override is ignored")
            << QByteArray("MISSING") << "appupdate.api" << "server.location" << "appupdate.api" << ""
            << "cannot read environment file .*does-not-exist";
    }

    void choice()
    {
        QFETCH(QByteArray, overrideXml);
        QFETCH(QString, key);
        QFETCH(QString, choiceKey);
        QFETCH(QString, expectedKey);
        QFETCH(QString, expectedValue);
        QFETCH(QString, warning);

        // Parsed straight from the resource, apart from initialize(), so an override cannot affect
        // the expected values.
        QMap<QString, QString> embedded;
        QVERIFY(HEnvironment::parseEnvironmentFile(HS::loadData(":/VistrelFWUpdate.env"), &embedded, nullptr));

        QString path;
        // MISSING is a marker, not file content: it selects a path that does not exist, whereas an
        // empty array means no override at all.
        if (overrideXml == "MISSING")
            path = m_dir.filePath("does-not-exist.env");
        else if (!overrideXml.isEmpty())
            path = writeOverride(overrideXml);
        // Has to be registered before initialize() logs the message; Qt Test also fails the row if
        // the message does not come.
        if (!warning.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
        initializeWith(path);

        const QString expected = expectedValue.isEmpty() ? embedded.value(expectedKey) : expectedValue;
        // Guards the comparison below: a mistyped expectedKey would give an empty string, which
        // could match an empty result.
        QVERIFY(!expected.isEmpty());
        QCOMPARE(HEnvironment::varChoice(key, choiceKey).toString(), expected);
        QCOMPARE(HEnvironment::value("target").toString(), QStringLiteral("linux"));
    }

    // Each of the first four parts takes two decimal digits: 2.1 gives 2 * 1000000 + 1 * 10000 =
    // 2010000, with missing parts as 0 and a fifth part ignored.
    void versionCode_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("code");
        QTest::addRow("four parts") << "1.0.0.5" << 1000005;
        QTest::addRow("all parts") << "12.34.56.78" << 12345678;
        QTest::addRow("missing parts") << "2.1" << 2010000;
        QTest::addRow("empty") << "" << 0;
        QTest::addRow("clamped") << "100.200.300.400" << 99999999;
        // The part must be clamped to 99 before it is multiplied: 2147483647 * 1000000 does not
        // fit an int.
        QTest::addRow("huge part") << "2147483647.0.0.0" << 99000000;
        QTest::addRow("fifth part ignored") << "1.2.3.4.5" << 1020304;
    }

    void versionCode()
    {
        QFETCH(QString, version);
        QFETCH(int, code);
        QCOMPARE(HEnvironment::versionCode(QVersionNumber::fromString(version)), code);
    }

    // The override file is read only when it is a regular file of at most a
    // few KiB; anything else is skipped and the embedded options stand.
    void overrideFileMustBeASmallRegularFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("read");
        QTest::addRow("regular") << "regular" << true;
        QTest::addRow("link to a regular file") << "link" << true;
        QTest::addRow("8 KiB") << "limit" << true;
        QTest::addRow("one byte over 8 KiB") << "over" << false;
        // Opening a FIFO for reading can block until a writer appears, and /dev/zero has no end,
        // so the file type has to be known before any reading starts.
        QTest::addRow("FIFO") << "fifo" << false;
        QTest::addRow("/dev/zero") << "zero" << false;
        QTest::addRow("folder") << "folder" << false;
    }

    void overrideFileMustBeASmallRegularFile()
    {
        QFETCH(QString, kind);
        QFETCH(bool, read);
        const QByteArray options = "<environment><option key=\"server.location\">staging</option></environment>";
        // Spaces after the root element keep the XML well formed, so the 8192 and 8193 byte files
        // differ just in length and the limit alone decides the result.
        auto padded = [&](int size) { return options + QByteArray(size - options.size(), ' '); };
        QString path = m_dir.filePath(QStringLiteral("input-") + kind);
        if (kind == QLatin1String("regular")) {
            path = writeOverride(options);
        } else if (kind == QLatin1String("link")) {
            QVERIFY(QFile::link(writeOverride(options), path));
        } else if (kind == QLatin1String("limit")) {
            path = writeOverride(padded(8192));
        } else if (kind == QLatin1String("over")) {
            path = writeOverride(padded(8193));
        } else if (kind == QLatin1String("fifo")) {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == QLatin1String("zero")) {
            path = QStringLiteral("/dev/zero");
        } else {
            QVERIFY(QDir().mkpath(path));
        }
        if (!read)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("ignoring environment file")));
        initializeWith(path);
        // The embedded file leaves server.location empty, so an empty result means the override
        // was not applied.
        QCOMPARE(HEnvironment::value("server.location").toString(), read ? QStringLiteral("staging") : QString());
        // The embedded options are there in every case.
        QVERIFY(HEnvironment::contains("appupdate.api"));
    }

    void versionCodeIsMonotonic()
    {
        // Worked through, the codes are 1000000, 1000009, 1000010, 1000100, 1999999 and 2000000.
        // Comparing neighbours is enough, as strict order carries over to the rest. It holds for
        // parts up to 99, since larger ones are clamped to the same value.
        const QList<QVersionNumber> ordered = {QVersionNumber(1, 0, 0), QVersionNumber({1, 0, 0, 9}),
                                               QVersionNumber({1, 0, 0, 10}), QVersionNumber({1, 0, 1, 0}),
                                               QVersionNumber({1, 99, 99, 99}), QVersionNumber(2)};
        for (int i = 1; i < ordered.size(); ++i)
            QVERIFY2(HEnvironment::versionCode(ordered[i - 1]) < HEnvironment::versionCode(ordered[i]),
                     qPrintable(ordered[i].toString()));
    }
};

QTEST_GUILESS_MAIN(TestHEnvironment)
#include "tst_henvironment.moc"
