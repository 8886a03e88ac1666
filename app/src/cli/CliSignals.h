#pragma once

#include <QObject>

// SIGINT (Ctrl+C), SIGTERM and SIGHUP (the terminal went away) delivered as
// a Qt signal on the main thread, so the command decides what a stop means
// at that moment: before a flash it cancels, during one it waits for the
// flash to end, since a camera left half-written needs a factory reset.
class CliSignals : public QObject
{
    Q_OBJECT

public:
    // Installs the handlers; the object is a child of `parent`.
    static CliSignals *install(QObject *parent);
    ~CliSignals() override;

    // True once a handled signal has arrived, also before the event loop
    // has delivered it.
    static bool anyReceived();

Q_SIGNALS:
    void received(int signalNumber);

private:
    explicit CliSignals(QObject *parent);
};
