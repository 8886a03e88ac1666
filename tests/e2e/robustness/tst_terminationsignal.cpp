// SIGTERM must end the event loop (so the tear-down runs and the lock file
// goes) also when the application object is a QGuiApplication, as in Qt
// Quick Test's runner, which hands the platform start-up no QApplication.
#include <HEnvironment.h>
#include <HPlatform.h>

#include <QGuiApplication>
#include <QTimer>

#include <csignal>
#include <cstdio>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    HEnvironment::initialize(QStringLiteral("VistrelFWUpdate"), QStringLiteral("VistrelFWUpdate"), QStringLiteral("1.0.0.9"));
    QMap<QString, QVariant> options;
    HPlatform::initializeApplication(nullptr, options);

    bool timedOut = false;
    QTimer::singleShot(50, [] { std::raise(SIGTERM); });
    QTimer::singleShot(10000, &app, [&] {
        timedOut = true;
        app.exit(3);
    });
    const int code = app.exec();
    if (timedOut || code != 0) {
        std::fprintf(stderr, "FAIL: SIGTERM did not quit the event loop (exit %d)\n", code);
        return 1;
    }
    std::printf("PASS: SIGTERM quit the event loop\n");
    return 0;
}
