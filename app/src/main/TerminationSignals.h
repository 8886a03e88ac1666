#pragma once

#include <QObject>

// SIGINT (Ctrl+C), SIGTERM and SIGHUP (the terminal or session went away),
// and SIGQUIT (Ctrl+\) while a flashing job runs, delivered as a Qt signal
// on the main thread, so the program decides what a
// stop means at that moment: outside a flash it ends, during one it waits
// for the flash to end, since a camera left half-written needs a factory
// reset. Used by the window and the command line alike.
class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    // Installs the handlers; the object is a child of `parent`.
    static TerminationSignals *install(QObject *parent);
    ~TerminationSignals() override;

    // True once a handled signal has arrived, also before the event loop
    // has delivered it.
    static bool anyReceived();
    // The number of the first handled signal, 0 before any.
    static int firstReceived();

Q_SIGNALS:
    void received(int signalNumber);

private:
    explicit TerminationSignals(QObject *parent);
};
