// The tool itself: Qt's multimedia backend starts after the main window's
// first frame and after the welcome page is shown, not on the way to either.
// The FFmpeg backend announces its start ("listing codecs"); the start-up
// log announces the frame, the page loader the page.
#include "ToolProcess.h"

#include <QTest>

class TestCameraStart : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void backendStartsAfterTheFirstPage()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_MEDIA_BACKEND"));
        env.insert(QStringLiteral("QT_LOGGING_RULES"),
                   QStringLiteral("halvo.startup.info=true;vfu.camera.list.debug=true"));
        // VFU_TOOL names another build of the tool to check instead of this one.
        const QString program = env.value(QStringLiteral("VFU_TOOL"),
                                          qEnvironmentVariable("VFU_BINARY_DIR") + QStringLiteral("/VistrelFWUpdate"));
        ToolProcess tool(program, {}, env);
        QVERIFY2(tool.waitFor(QStringLiteral("first frame"), 20000), qPrintable(tool.output()));
        QVERIFY2(tool.waitFor(QStringLiteral("listing codecs"), 20000), qPrintable(tool.output()));
        QString output = tool.output();
        QVERIFY2(output.indexOf(QStringLiteral("first frame")) < output.indexOf(QStringLiteral("listing codecs")),
                 qPrintable(output));
        const qsizetype pageShown = output.indexOf(QStringLiteral("[UI] page shown: welcome"));
        QVERIFY2(pageShown >= 0 && pageShown < output.indexOf(QStringLiteral("listing codecs")), qPrintable(output));
        // The list is built once the backend runs, with the filter the tool document set.
        QVERIFY2(tool.waitFor(QStringLiteral("multimedia backend started[\\s\\S]*SorvaneVistrel"), 20000),
                 qPrintable(tool.output()));
        output = tool.output();
        const qsizetype started = output.indexOf(QStringLiteral("multimedia backend started"));
        QVERIFY2(started > output.indexOf(QStringLiteral("first frame")), qPrintable(output));
        QVERIFY2(output.indexOf(QStringLiteral("video inputs pass the filter \"SorvaneVistrel\""), started) > started,
                 qPrintable(output));
    }
};

QTEST_GUILESS_MAIN(TestCameraStart)
#include "tst_camerastart.moc"
