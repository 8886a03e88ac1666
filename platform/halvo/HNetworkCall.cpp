/*
 * Posts the options as one JSON object to a service URL and hands the JSON object that comes back,
 * or an error code with a message, to a callback. execute() checks the URL and serialises the
 * options, send() makes a request and runs again for a redirect or an interim answer, and finish()
 * ends the call once. One HReplyGuard, kept across those requests, supplies the body bytes and the
 * result code. Options and timeouts have to be set before execute(), and the call holds a
 * reference to itself until finish().
 */
#include "HNetworkCall.h"

#include "HReplyGuard.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QThreadStorage>
#include <QTimer>

namespace {

// QThreadStorage deletes the stored pointer when its thread ends, and the manager goes with it.
struct ManagerHolder
{
    QNetworkAccessManager *manager = nullptr;
    ~ManagerHolder() { delete manager; }
};

// One manager per thread, because a QNetworkAccessManager may only be used from the thread it
// lives in.
QThreadStorage<ManagerHolder *> managers;

} // namespace

HNetworkCall::HNetworkCall(const QUrl &url, QObject *context)
    : m_url(url)
    , m_context(context)
    , m_stallMs(envMilliseconds("HALVO_REQUEST_STALL_MS", 15000))
    , m_deadlineMs(envMilliseconds("HALVO_REQUEST_DEADLINE_MS", 30000))
{
}

HNetworkCall::~HNetworkCall()
{
    if (m_reply) {
        // Has to come before abort(), which emits finished() at once: the handler in send() would
        // otherwise run on an object being destroyed.
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
}

void HNetworkCall::setHeader(const QString &name, const QString &value)
{
    m_headers.append({name.toLatin1(), value.toUtf8()});
}

void HNetworkCall::setOption(const QString &name, const QJsonValue &value)
{
    m_options.insert(name, value);
}

void HNetworkCall::setTimeouts(int stallMs, int deadlineMs)
{
    // Copied into the guard's limits when the first request is sent; a later change has no effect
    // on a running call.
    m_stallMs = stallMs;
    m_deadlineMs = deadlineMs;
}

void HNetworkCall::setMaximumReplySize(qint64 bytes)
{
    m_maximumReplySize = bytes;
}

bool HNetworkCall::isVerbose()
{
    const QByteArray value = qgetenv("HALVO_NETWORK_VERBOSE");
    // Unset, empty and "0" mean off; any other value, even "false", turns the output on.
    return !value.isEmpty() && value != "0";
}

int HNetworkCall::toNetworkError(int code)
{
    return (code == ErrorNetwork || code == ErrorTimeout) ? code : 0;
}

QNetworkAccessManager *HNetworkCall::networkAccessManager()
{
    // The first call in a thread builds its manager, later calls there get the same one.
    if (!managers.hasLocalData()) {
        // Once per process is enough; it reads the platform's proxy
        // configuration (on Linux the *_proxy variables, with no_proxy).
        QNetworkProxyFactory::setUseSystemConfiguration(true);
        auto *holder = new ManagerHolder;
        holder->manager = new QNetworkAccessManager;
        // Redirects are checked and followed one by one (see HReplyGuard).
        holder->manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        managers.setLocalData(holder);
    }
    return managers.localData()->manager;
}

int HNetworkCall::classifyReplyError(int networkError)
{
    switch (QNetworkReply::NetworkError(networkError)) {
    case QNetworkReply::NoError:
        return ErrorNone;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::UnknownProxyError:
        return ErrorNetwork;
    case QNetworkReply::TimeoutError:
        return ErrorTimeout;
    case QNetworkReply::OperationCanceledError:
        return ErrorAborted;
    // HTTP failures land here too: a 404 arrives as ContentNotFoundError and becomes ErrorInvalid,
    // not ErrorNetwork.
    default:
        return ErrorInvalid;
    }
}

QString HNetworkCall::loggableUrl(const QUrl &url)
{
    return url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

int HNetworkCall::envMilliseconds(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    // "5000" gives 5000; an unset variable, "5s", "0" and "-1" all give the fallback.
    return (ok && value > 0) ? value : fallback;
}

void HNetworkCall::execute(Callback callback)
{
    // A second execute() is ignored, and its callback is never called.
    if (m_reply || m_done)
        return;
    m_callback = std::move(callback);
    // Keeps the call alive while the request runs, even if the caller drops its pointer. Requires
    // that a QSharedPointer already owns this object.
    m_self = sharedFromThis();

    if (!m_url.isValid() || (m_url.scheme() != QLatin1String("http") && m_url.scheme() != QLatin1String("https"))) {
        // Answer asynchronously all the same, as a network reply would.
        QTimer::singleShot(0, this, [this] { finish(ErrorInvalid, QStringLiteral("invalid service URL"), {}); });
        return;
    }

    const QByteArray body = QJsonDocument(m_options).toJson(QJsonDocument::Compact);
    if (isVerbose()) {
        // Only the option names: an option may carry a secret such as a token.
        qDebug().noquote() << "[NET] POST" << loggableUrl(m_url) << "options:" << m_options.keys().join(QLatin1Char(','));
    }

    if (m_context)
        connect(m_context, &QObject::destroyed, this, [this] { fail(ErrorAborted, QStringLiteral("caller gone")); });

    send(m_url, body);
}

void HNetworkCall::send(const QUrl &url, const QByteArray &body)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    HReplyGuard::prepare(request);
    for (const auto &header : qAsConst(m_headers))
        request.setRawHeader(header.first, header.second);

    // Once m_skipInterim is set it stays set, so redirects after the retry also go through
    // resend().
    QNetworkReply *reply = m_skipInterim ? HReplyGuard::resend(request, QNetworkAccessManager::PostOperation, body, this)
                                         : networkAccessManager()->post(request, body);
    m_reply = reply;
    if (!m_guard) {
        HReplyGuard::Limits limits;
        limits.stallMs = m_stallMs;
        limits.deadlineMs = m_deadlineMs;
        limits.maximumSize = m_maximumReplySize;
        m_guard = new HReplyGuard(reply, url, limits, QStringLiteral("reply"), this);
    } else {
        m_guard->follow(reply);
    }

    connect(reply, &QNetworkReply::readyRead, this, [this] { m_body += m_guard->read(); });
    // Captures the reply itself, since send() points m_reply at the next one. deleteLater() leaves
    // it readable until control returns to the event loop, which the header and attribute lookups
    // below rely on.
    connect(reply, &QNetworkReply::finished, this, [this, reply, body] {
        reply->deleteLater();
        // Takes what arrived after the last readyRead, before the body is judged or dropped.
        m_body += m_guard->read();
        // The same request again, to where the redirect points (the query is
        // a POST whatever the status: the service answers nothing else).
        const QUrl next = m_guard->nextRedirect();
        if (next.isValid()) {
            // The redirect's own body must not end up in front of the final JSON.
            m_body.clear();
            send(next, body);
            return;
        }
        // The flag limits this to one retry; if the second answer is interim as well, it goes on
        // to the guard's finish() below. The retry goes to the guard's URL, not back to m_url.
        if (!m_skipInterim && m_guard->isInterim()) {
            m_skipInterim = true;
            m_body.clear();
            send(m_guard->url(), body);
            return;
        }
        QString message;
        const int code = m_guard->finish(&message);
        m_reply = nullptr;
        if (code != ErrorNone) {
            finish(code, message, {});
            return;
        }
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(m_body, &parseError);
        // An empty body fails as a parse error, and a valid array such as "[1]" is refused because
        // callers get a QJsonObject.
        if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
            const QString type = reply->header(QNetworkRequest::ContentTypeHeader).toString();
            finish(ErrorInvalid,
                   QStringLiteral("reply is not a JSON object (%1, %2 bytes)")
                       .arg(type.isEmpty() ? QStringLiteral("no content type") : type)
                       .arg(m_body.size()),
                   {});
            return;
        }
        if (isVerbose())
            qDebug().noquote() << "[NET] reply" << m_body.size() << "bytes from" << loggableUrl(m_url);
        // On success the message is the HTTP reason phrase, such as "OK", and may be empty.
        finish(ErrorNone, reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString(), document.object());
    });
}

void HNetworkCall::fail(int error, const QString &message)
{
    if (m_done)
        return;
    if (m_reply && m_guard)
        m_guard->fail(error, message); // finished() follows and delivers it
    else
        finish(error, message, {});
}

void HNetworkCall::finish(int error, const QString &message, const QJsonObject &response)
{
    if (m_done)
        return;
    // Set before the callback runs, so that an execute() or fail() made from inside it returns at
    // once.
    m_done = true;
    Callback callback = std::move(m_callback);
    m_callback = nullptr;
    // With a null context the callback is skipped, though the request itself was still sent.
    if (callback && m_context)
        callback(error, message, response);
    // Released on the next turn of the event loop, outside this object's own
    // slots; the caller may have dropped its reference long ago.
    QSharedPointer<HNetworkCall> self = std::move(m_self);
    // The empty lambda exists only to hold the last reference until the timer fires.
    if (self)
        QTimer::singleShot(0, QCoreApplication::instance(), [self] {});
}
