#pragma once

#include "halvo_global.h"

#include <QEnableSharedFromThis>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>

class HReplyGuard;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

// One JSON request to a service: an HTTP POST whose body is the JSON object
// of the options and whose headers are sent as HTTP headers; the reply is
// read as a JSON object.
//
// Hold a call through a QSharedPointer: execute() keeps the call alive
// until its callback has run. The callback runs on the thread of the
// context object, and not at all once the context object is gone.
class HALVO_EXPORT HNetworkCall : public QObject, public QEnableSharedFromThis<HNetworkCall>
{
    Q_OBJECT

public:
    // Error codes of calls and downloads, shared with HalvoAppUpdate. The
    // values are part of the contract with applications.
    enum Error {
        ErrorNone = 0,
        ErrorAborted = -901,
        ErrorInvalid = -902,        // refused reply: HTTP error, not JSON, bad redirect, MD5 mismatch
        ErrorIODevice = -903,       // local file could not be written
        ErrorStorageSpace = -904,
        ErrorNetwork = -905,        // service not reachable
        ErrorLimit = -906,          // reply larger than allowed
        ErrorTimeout = -907,        // stalled or over its deadline
    };
    Q_ENUM(Error)

    // Largest reply a call accepts.
    static constexpr qint64 DefaultMaximumReplySize = 1024 * 1024;

    using Callback = std::function<void(int error, const QString &message, const QJsonObject &response)>;

    HNetworkCall(const QUrl &url, QObject *context);
    ~HNetworkCall() override;

    void setHeader(const QString &name, const QString &value);
    void setOption(const QString &name, const QJsonValue &value);

    // Time-outs of this call in milliseconds: no byte for stallMs, or the
    // whole exchange longer than deadlineMs, ends it with ErrorTimeout.
    // Defaults from HALVO_REQUEST_STALL_MS (15000) and HALVO_REQUEST_DEADLINE_MS (30000).
    void setTimeouts(int stallMs, int deadlineMs);
    void setMaximumReplySize(qint64 bytes);

    // Sends the request; the callback receives exactly one answer.
    void execute(Callback callback);

    // True when HALVO_NETWORK_VERBOSE is set to anything but "" or "0".
    static bool isVerbose();

    // Non-zero (the code itself) exactly when the code means the service
    // could not be reached: connection, host, TLS, proxy or time-out.
    static int toNetworkError(int code);

    // The manager shared by the framework's calls and downloads on this
    // thread; it honours the system proxy settings.
    static QNetworkAccessManager *networkAccessManager();

    // Maps a finished reply's Qt error to one of the codes above.
    static int classifyReplyError(int networkError);

    // The URL as it may be logged: no user info, no query.
    static QString loggableUrl(const QUrl &url);

    // A millisecond setting from the environment, or fallback.
    static int envMilliseconds(const char *name, int fallback);

private:
    void send(const QUrl &url, const QByteArray &body);
    void finish(int error, const QString &message, const QJsonObject &response);
    void fail(int error, const QString &message);

    QUrl m_url;
    QPointer<QObject> m_context;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    QJsonObject m_options;
    int m_stallMs;
    int m_deadlineMs;
    qint64 m_maximumReplySize = DefaultMaximumReplySize;
    Callback m_callback;
    QPointer<QNetworkReply> m_reply;
    QPointer<HReplyGuard> m_guard;
    QByteArray m_body;
    bool m_done = false;
    bool m_skipInterim = false; // sent again by HHttpReply after an interim reply
    QSharedPointer<HNetworkCall> m_self;
};
