/*
 * Creates the process-wide context on demand and gives it settings, environment lookup, restart,
 * URL helpers and delayed calls. The instance, the restart request and the list of settings that
 * failed to store are file-level state, while pending delayed calls live in a hash inside the
 * object. setSetting() records failures that restartApplication() reads: a restart is refused
 * while any key is listed, otherwise it is saved for an exit handler that starts the new process.
 * The factory must be set before the first instance() call, because it is consulted only when no
 * context exists.
 */
#include "HalvoContext.h"

#include "HEnvironment.h"
#include "HPlatformPrivate.h"
#include "HS.h"
#include "HSPrivate.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJSEngine>
#include <QProcess>
#include <QQuickWindow>
#include <QSettings>
#include <QTimer>

#include <cstdlib>

namespace {

HalvoContext::Factory contextFactory = nullptr;
HalvoContext *contextInstance = nullptr;

struct RestartRequest
{
    QString program;
    QStringList arguments;
    QString workingDirectory;
};
// Null until a restart is accepted. The exit handler needs this copy because the application
// object may be gone by the time it runs.
RestartRequest *pendingRestart = nullptr;

// The arguments after the program name, as main() got them.
QStringList *keptArguments = nullptr;

// Keys whose last store failed, and where.
QStringList unstoredKeys;
// Holds only the file of the latest failure, and has meaning only while unstoredKeys is not empty.
QString unstoredIn;
// A failed store is said on the next turn of the event loop, unless a
// restart asked for in the same turn says it together with its refusal.
bool unstoredLinePending = false;

// Runs after main() has returned: the single-instance lock is released by
// then, so the new process does not hand over to the dying one.
void startPendingRestart()
{
    if (!pendingRestart)
        return;
    QProcess::startDetached(pendingRestart->program, pendingRestart->arguments,
                            pendingRestart->workingDirectory);
    delete pendingRestart;
    pendingRestart = nullptr;
}

void destroyContext()
{
    delete contextInstance;
    contextInstance = nullptr;
}

// Loaded with the window part: from then on HS::initSingleton keeps its
// objects from the script engine.
const bool ownershipHandlerSet = [] {
    HSPrivate::setOwnershipHandler(
        [](QObject *object) { QJSEngine::setObjectOwnership(object, QJSEngine::CppOwnership); });
    return true;
}();

} // namespace

HalvoContext::HalvoContext(QObject *parent)
    : QObject(parent)
{
}

HalvoContext::~HalvoContext()
{
    // Clears the pointer on any route of deletion, so destroyContext() afterwards deletes null,
    // which does nothing.
    if (contextInstance == this)
        contextInstance = nullptr;
}

void HalvoContext::setFactory(Factory factory)
{
    contextFactory = factory;
}

HalvoContext *HalvoContext::instance()
{
    if (!contextInstance) {
        contextInstance = contextFactory ? contextFactory() : new HalvoContext;
        HS::initSingleton(contextInstance, destroyContext);
    }
    return contextInstance;
}

void HalvoContext::requestActivate(QQuickWindow *window)
{
    // Through QWindow: this library does not link Qt Quick (and a sanitizer
    // build would check the call against QQuickWindow's type information).
    QWindow *platformWindow = window;
    if (!platformWindow)
        return;
    platformWindow->raise();
    platformWindow->requestActivate();
}

bool HalvoContext::eventFilter(QObject *watched, QEvent *event)
{
    return QObject::eventFilter(watched, event);
}

void HalvoContext::onQmlFeatures(QList<QString> &features)
{
    Q_UNUSED(features);
}

bool HalvoContext::onBlockIntent(QObject *sender, QObject *intent) const
{
    Q_UNUSED(sender);
    Q_UNUSED(intent);
    return false;
}

QVariant HalvoContext::setting(const QString &key, const QVariant &defaultValue) const
{
    return QSettings().value(key, defaultValue);
}

void HalvoContext::setSetting(const QString &key, const QVariant &value)
{
    QSettings settings;
    settings.setValue(key, value);
    // setValue() only changes the cached value; sync() forces the write, so that the status read
    // below reflects it.
    settings.sync();
    // Removing the key before the check keeps it listed at most once, and a later successful store
    // of the same key lifts its block on restarting.
    unstoredKeys.removeAll(key);
    if (settings.status() != QSettings::NoError || !HEnvironment::settingsStored()) {
        unstoredKeys << key;
        unstoredIn = settings.fileName();
        // The flag is tested when the closure runs, not when it is queued, so a restart refusal
        // that cleared it in between keeps this line silent.
        auto say = [key, file = settings.fileName()] {
            if (!unstoredLinePending)
                return;
            unstoredLinePending = false;
            qWarning("[SETTING] could not store %s in %s", qPrintable(key), qPrintable(file));
        };
        unstoredLinePending = true;
        // Without an application object there is no event loop to wait for, so the warning is
        // printed at once.
        if (QCoreApplication::instance())
            QTimer::singleShot(0, QCoreApplication::instance(), say);
        else
            say();
    }
}

QVariant HalvoContext::env(const QString &key) const
{
    return HEnvironment::value(key);
}

void HPlatformPrivate::keepCommandLine(int argc, char **argv)
{
    // A repeated call replaces the earlier list. For argc 3 with "app", "-a", "b" the list becomes
    // "-a", "b".
    delete keptArguments;
    keptArguments = new QStringList;
    for (int i = 1; i < argc && argv && argv[i]; ++i)
        *keptArguments << QString::fromLocal8Bit(argv[i]);
}

void HalvoContext::restartApplication()
{
    if (!unstoredKeys.isEmpty()) {
        unstoredLinePending = false;
        qWarning("[SETTING] not restarting: %s could not be stored in %s, so a new process would start "
                 "with the old value",
                 qPrintable(unstoredKeys.join(QStringLiteral(", "))), qPrintable(unstoredIn));
        return;
    }
    // A second request before exit keeps the first one's data and does not register the handler
    // twice.
    if (!pendingRestart) {
        QStringList args;
        if (keptArguments) {
            args = *keptArguments;
        } else {
            // This list begins with the program name, which startDetached() takes separately, so
            // it is dropped.
            args = QCoreApplication::arguments();
            if (!args.isEmpty())
                args.removeFirst();
        }
        pendingRestart = new RestartRequest{QCoreApplication::applicationFilePath(), args,
                                            QDir::currentPath()};
        std::atexit(startPendingRestart);
    }
    QCoreApplication::quit();
}

bool HalvoContext::urlExists(const QUrl &url) const
{
    const QString path = HS::resolveLocalFile(url);
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    return info.exists() && info.isFile();
}

QUrl HalvoContext::urlFolderResolved(const QUrl &folder, const QString &fileName) const
{
    if (fileName.isEmpty())
        return folder;
    QUrl result = folder;
    QString path = folder.path();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    // Only the path changes; scheme, host and query stay those of the folder. A folder path "/a/b"
    // with "c.png" gives "/a/b/c.png", and "/a/b/" gives the same.
    result.setPath(path + fileName);
    return result;
}

void HalvoContext::postUniqueLater(QObject *owner, const QString &key, int delayMs,
                                   const QJSValue &function)
{
    // Checked before the other overload is reached, so a bad argument leaves a call already
    // pending under this key untouched.
    if (!function.isCallable()) {
        qWarning("[UI] postUniqueLater(%s): not a function", qPrintable(key));
        return;
    }
    postUniqueLater(owner, key, delayMs, [function]() mutable {
        // A script exception comes back as an error value, not as a C++ exception, so it has to be
        // looked for here.
        const QJSValue result = function.call();
        if (result.isError())
            qWarning("[UI] delayed call failed: %s", qPrintable(result.toString()));
    });
}

void HalvoContext::postUniqueLater(QObject *owner, const QString &key, int delayMs,
                                   std::function<void()> function)
{
    const PendingKey pendingKey(owner, key);
    if (QTimer *old = m_pending.take(pendingKey))
        old->deleteLater();

    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    // A negative delay counts as 0, which still waits for the event loop and never calls the
    // function from inside this method.
    timer->setInterval(qMax(0, delayMs));
    m_pending.insert(pendingKey, timer);

    connect(timer, &QTimer::timeout, this, [this, pendingKey, timer, function = std::move(function)]() {
        // The entry goes only if it still names this timer, so a replacement under the same key
        // keeps its own. It goes before the call, so the function may post again under that key.
        if (m_pending.value(pendingKey) == timer)
            m_pending.remove(pendingKey);
        // Deferred, because the timer is still emitting its signal and owns the running closure.
        timer->deleteLater();
        function();
    });
    if (owner) {
        // Drop the call with its owner; the key must not match a later object at the same address.
        connect(owner, &QObject::destroyed, timer, [this, pendingKey, timer]() {
            if (m_pending.value(pendingKey) == timer)
                m_pending.remove(pendingKey);
            timer->stop();
            timer->deleteLater();
        });
    }
    timer->start();
}

int HalvoContext::pendingCallCount() const
{
    return int(m_pending.size());
}
