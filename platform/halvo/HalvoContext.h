#pragma once

#include "halvo_global.h"

#include <QHash>
#include <QJSValue>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QUrl>
#include <QVariant>

#include <functional>

class QQuickWindow;
class QTimer;

// The application context: one per process, made by the factory that the
// application installs with setFactory() before the framework first needs it.
class HALVO_EXPORT HalvoContext : public QObject
{
    Q_OBJECT

public:
    using Factory = HalvoContext *(*)();

    ~HalvoContext() override;

    // The one context. Made on first call, through the installed factory
    // (a plain HalvoContext when none is installed); destroyed with the
    // application object, after the QML engine.
    static HalvoContext *instance();

    // Raises a shown window and gives it the input focus.
    void requestActivate(QQuickWindow *window);

    bool eventFilter(QObject *watched, QEvent *event) override;

    // Hooks for applications; the defaults change nothing.
    virtual void onQmlFeatures(QList<QString> &features);
    virtual bool onBlockIntent(QObject *sender, QObject *intent) const;

    // Persistent settings (QSettings with the organisation and application
    // names given to HEnvironment::initialize).
    Q_INVOKABLE QVariant setting(const QString &key, const QVariant &defaultValue = QVariant()) const;
    Q_INVOKABLE void setSetting(const QString &key, const QVariant &value);

    // An option of the environment file (HEnvironment::value).
    Q_INVOKABLE QVariant env(const QString &key) const;

    // Quits; the new process starts only after main() has returned, so the
    // old one has released its single-instance lock by then. It gets the
    // command line that HPlatform::initializePlatform saw (else the
    // application's arguments). When a setting of this run could not be
    // stored the new process would start as this one did: then this one
    // stays and says why.
    Q_INVOKABLE void restartApplication();

    // True only for an existing regular file ("file:" or "qrc:" URL).
    Q_INVOKABLE bool urlExists(const QUrl &url) const;

    // The URL of fileName inside the folder URL. An empty name gives the folder itself.
    Q_INVOKABLE QUrl urlFolderResolved(const QUrl &folder, const QString &fileName) const;

    // Calls `function` once after delayMs. A new request with the same owner
    // and key replaces the pending one (debounce); the call is dropped when
    // the owner is destroyed first.
    Q_INVOKABLE void postUniqueLater(QObject *owner, const QString &key, int delayMs,
                                     const QJSValue &function);
    void postUniqueLater(QObject *owner, const QString &key, int delayMs,
                         std::function<void()> function);

    // Number of calls still waiting (for tests and diagnostics).
    int pendingCallCount() const;

protected:
    explicit HalvoContext(QObject *parent = nullptr);
    static void setFactory(Factory factory);

private:
    using PendingKey = QPair<QObject *, QString>;
    QHash<PendingKey, QTimer *> m_pending;
};
