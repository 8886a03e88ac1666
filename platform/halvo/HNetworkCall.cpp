#include "HNetworkCall.h"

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

struct ManagerHolder
{
    QNetworkAccessManager *manager = nullptr;
    ~ManagerHolder() { delete manager; }
};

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
    return !value.isEmpty() && value != "0";
}

int HNetworkCall::toNetworkError(int code)
{
    return (code == ErrorNetwork || code == ErrorTimeout) ? code : 0;
}

QNetworkAccessManager *HNetworkCall::networkAccessManager()
{
    if (!managers.hasLocalData()) {
        // Once per process is enough; it reads the platform's proxy
        // configuration (on Linux the *_proxy variables, with no_proxy).
        QNetworkProxyFactory::setUseSystemConfiguration(true);
        auto *holder = new ManagerHolder;
        holder->manager = new QNetworkAccessManager;
        // Redirects are checked one by one (see isRedirectAllowed).
        holder->manager->setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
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
    default:
        return ErrorInvalid;
    }
}

bool HNetworkCall::isRedirectAllowed(const QUrl &from, const QUrl &to)
{
    const QString scheme = to.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return false;
    if (from.scheme().toLower() == QLatin1String("https") && scheme != QLatin1String("https"))
        return false;
    return true;
}

QString HNetworkCall::loggableUrl(const QUrl &url)
{
    return url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

int HNetworkCall::envMilliseconds(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return (ok && value > 0) ? value : fallback;
}

void HNetworkCall::execute(Callback callback)
{
    if (m_reply || m_done)
        return;
    m_callback = std::move(callback);
    m_self = sharedFromThis();

    if (!m_url.isValid() || (m_url.scheme() != QLatin1String("http") && m_url.scheme() != QLatin1String("https"))) {
        // Answer asynchronously all the same, as a network reply would.
        QTimer::singleShot(0, this, [this] { finish(ErrorInvalid, QStringLiteral("invalid service URL"), {}); });
        return;
    }

    QNetworkRequest request(m_url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // Compressed replies would hide their real size from the limit below.
    request.setRawHeader("Accept-Encoding", "identity");
    for (const auto &header : qAsConst(m_headers))
        request.setRawHeader(header.first, header.second);
    // Counted here: Qt 6.4 reports its own redirect limit as an odd
    // "HTTP 100" failure, so its limit is kept out of reach.
    request.setMaximumRedirectsAllowed(MaximumRedirects + 10);

    const QByteArray body = QJsonDocument(m_options).toJson(QJsonDocument::Compact);
    if (isVerbose()) {
        // Only the option names: an option may carry a secret such as a token.
        qDebug().noquote() << "[NET] POST" << loggableUrl(m_url) << "options:" << m_options.keys().join(QLatin1Char(','));
    }

    if (m_context)
        connect(m_context, &QObject::destroyed, this, [this] { fail(ErrorAborted, QStringLiteral("caller gone")); });

    auto *stall = new QTimer(this);
    stall->setSingleShot(true);
    stall->setInterval(m_stallMs);
    connect(stall, &QTimer::timeout, this, [this] {
        fail(ErrorTimeout, QStringLiteral("no data for %1 ms").arg(m_stallMs));
    });
    auto *deadline = new QTimer(this);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, this, [this] {
        fail(ErrorTimeout, QStringLiteral("no complete reply within %1 ms").arg(m_deadlineMs));
    });

    QNetworkReply *reply = networkAccessManager()->post(request, body);
    m_reply = reply;
    stall->start();
    deadline->start(m_deadlineMs);

    connect(reply, &QNetworkReply::redirected, this, [this, reply](const QUrl &target) {
        if (++m_redirects > MaximumRedirects) {
            fail(ErrorInvalid, QStringLiteral("too many redirects (more than %1)").arg(MaximumRedirects));
            return;
        }
        if (!isRedirectAllowed(reply->url(), target)) {
            fail(ErrorInvalid, QStringLiteral("redirect refused: %1").arg(loggableUrl(target)));
            return;
        }
        Q_EMIT reply->redirectAllowed();
    });
    connect(reply, &QNetworkReply::uploadProgress, stall, qOverload<>(&QTimer::start));
    connect(reply, &QNetworkReply::readyRead, this, [this, reply, stall] {
        stall->start();
        if (m_abortReason != ErrorNone)
            return;
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > m_maximumReplySize) {
            fail(ErrorLimit, QStringLiteral("reply of %1 bytes exceeds %2").arg(length.toLongLong()).arg(m_maximumReplySize));
            return;
        }
        m_body += reply->readAll();
        if (m_body.size() > m_maximumReplySize)
            fail(ErrorLimit, QStringLiteral("reply exceeds %1 bytes").arg(m_maximumReplySize));
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, stall, deadline] {
        stall->stop();
        deadline->stop();
        reply->deleteLater();
        m_reply = nullptr;
        if (m_abortReason != ErrorNone) {
            finish(m_abortReason, m_abortMessage, {});
            return;
        }
        if (reply->error() != QNetworkReply::NoError) {
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            QString message = reply->errorString();
            if (status != 0)
                message = QStringLiteral("HTTP %1 %2").arg(status).arg(
                    reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
            int code = classifyReplyError(reply->error());
            // Only this object aborts replies, and it flags every abort, so an
            // unflagged cancel is Qt's own transfer time-out.
            if (code == ErrorAborted)
                code = ErrorTimeout;
            // A service that answered with redirects was reachable; Qt 6.4
            // ends some redirect chains with an "unknown network error".
            if (m_redirects > 0 && code == ErrorNetwork) {
                code = ErrorInvalid;
                message = QStringLiteral("failed after %1 redirects: %2").arg(m_redirects).arg(reply->errorString());
            }
            finish(code, message, {});
            return;
        }
        // Qt 6.4 now and then ends a redirected POST with an interim status
        // (seen: "100 Continue") as if it were the reply; only a 2xx status
        // is an answer of the service.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status != 0 && (status < 200 || status >= 300)) {
            finish(ErrorInvalid,
                   m_redirects > 0
                       ? QStringLiteral("redirect chain broken off after %1 redirects (HTTP %2)").arg(m_redirects).arg(status)
                       : QStringLiteral("unexpected HTTP status %1").arg(status),
                   {});
            return;
        }
        m_body += reply->readAll();
        if (m_body.size() > m_maximumReplySize) {
            finish(ErrorLimit, QStringLiteral("reply exceeds %1 bytes").arg(m_maximumReplySize), {});
            return;
        }
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() != m_body.size()) {
            finish(ErrorNetwork, QStringLiteral("reply cut short: %1 of %2 bytes").arg(m_body.size()).arg(length.toLongLong()), {});
            return;
        }
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(m_body, &parseError);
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
        finish(ErrorNone, reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString(), document.object());
    });
}

void HNetworkCall::fail(int error, const QString &message)
{
    if (m_done || m_abortReason != ErrorNone)
        return;
    m_abortReason = error;
    m_abortMessage = message;
    if (m_reply)
        m_reply->abort(); // finished() follows and delivers the flagged reason
    else
        finish(error, message, {});
}

void HNetworkCall::finish(int error, const QString &message, const QJsonObject &response)
{
    if (m_done)
        return;
    m_done = true;
    Callback callback = std::move(m_callback);
    m_callback = nullptr;
    if (callback && m_context)
        callback(error, message, response);
    // Released on the next turn of the event loop, outside this object's own
    // slots; the caller may have dropped its reference long ago.
    QSharedPointer<HNetworkCall> self = std::move(m_self);
    if (self)
        QTimer::singleShot(0, QCoreApplication::instance(), [self] {});
}
