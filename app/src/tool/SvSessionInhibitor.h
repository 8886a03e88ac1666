#pragma once

#include <QObject>
#include <QString>

#include <memory>

// Holds off sleep, shutdown and idle while a flashing job runs: a "block"
// inhibitor from the login manager (org.freedesktop.login1) on the system
// bus. The login manager keeps it as long as we keep its descriptor open,
// so release() is closing that descriptor. Without a system bus or a login
// manager the job runs as before and one log line says so.
//
// The bus is spoken to over a non-blocking socket of our own on the event
// loop, never through a blocking connect: a bus daemon that accepts and
// never answers (hung, stopped) must not hold up the job, the interface or
// the end of the process. Reaching the bus has a bound; the login manager's
// answer is awaited for as long as the job runs, so a slow grant still
// protects the rest of the job.
class SvSessionInhibitor : public QObject
{
    Q_OBJECT

public:
    explicit SvSessionInhibitor(QObject *parent = nullptr);
    ~SvSessionInhibitor() override;

    // Asks for the inhibitor and returns at once. `reason` is a short
    // English text the desktop may show.
    void acquire(const QString &reason);
    // Closes the descriptor; an answer still on its way is dropped.
    void release();

    bool isHeld() const;

    // How long the bus may take to let us in and accept the call.
    static constexpr int busWaitMs = 3000;
    // After this long without an answer from the login manager one line says
    // that nothing is held yet; the answer is still taken when it comes.
    static constexpr int answerNoticeMs = 5000;

Q_SIGNALS:
    // The login manager answered with a descriptor, or could not be asked.
    void held();
    void unavailable(const QString &why);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
