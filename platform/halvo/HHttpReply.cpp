/*
 * Carries out one HTTP/1.1 exchange over a socket of its own and presents it as a QNetworkReply.
 * The constructor starts the connection, sendRequest() writes the request once the connection is
 * up, and incoming bytes collect in m_in, from which parse() takes them piece by piece. m_stage
 * says what parse() expects next; body bytes go through deliver() into m_out, where readData()
 * hands them to the caller. An exchange ends in complete() or failWith(), which set Stage::Done,
 * and the guards on that stage keep a second ending from being reported. Signals run the caller's
 * slots in the middle of parsing, so the stage has to be looked at again after them.
 */
#include "HHttpReply.h"

#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QUrl>

#include <cstring>

namespace {

// A line longer than this, or more header bytes than this in all (interim
// replies included), is no HTTP reply this client reads.
constexpr qsizetype MaximumLine = 64 * 1024;
constexpr qint64 MaximumHeaderBytes = 256 * 1024;

QNetworkReply::NetworkError fromSocketError(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError: return QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::RemoteHostClosedError: return QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::HostNotFoundError: return QNetworkReply::HostNotFoundError;
    case QAbstractSocket::SocketTimeoutError: return QNetworkReply::TimeoutError;
    case QAbstractSocket::SslHandshakeFailedError: return QNetworkReply::SslHandshakeFailedError;
    case QAbstractSocket::ProxyConnectionRefusedError: return QNetworkReply::ProxyConnectionRefusedError;
    case QAbstractSocket::ProxyConnectionClosedError: return QNetworkReply::ProxyConnectionClosedError;
    case QAbstractSocket::ProxyNotFoundError: return QNetworkReply::ProxyNotFoundError;
    case QAbstractSocket::ProxyConnectionTimeoutError: return QNetworkReply::ProxyTimeoutError;
    case QAbstractSocket::ProxyAuthenticationRequiredError: return QNetworkReply::ProxyAuthenticationRequiredError;
    default: return QNetworkReply::UnknownNetworkError;
    }
}

// Called by complete() for a status of 400 or more. A code without an entry falls back on its
// class: 418 gives UnknownContentError, 502 gives UnknownServerError.
QNetworkReply::NetworkError errorForStatus(int status)
{
    switch (status) {
    case 401: return QNetworkReply::AuthenticationRequiredError;
    case 403: return QNetworkReply::ContentAccessDenied;
    case 404: return QNetworkReply::ContentNotFoundError;
    case 405: return QNetworkReply::ContentOperationNotPermittedError;
    case 407: return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409: return QNetworkReply::ContentConflictError;
    case 410: return QNetworkReply::ContentGoneError;
    case 500: return QNetworkReply::InternalServerError;
    case 501: return QNetworkReply::OperationNotImplementedError;
    case 503: return QNetworkReply::ServiceUnavailableError;
    default: return status < 500 ? QNetworkReply::UnknownContentError : QNetworkReply::UnknownServerError;
    }
}

} // namespace

HHttpReply::HHttpReply(const QNetworkRequest &request, QNetworkAccessManager::Operation operation,
                       const QByteArray &body, QObject *parent)
    : QNetworkReply(parent)
    , m_requestBody(body)
{
    // sendRequest() runs later and reads the URL, the headers and the operation back from the base
    // class, so they are stored before the connection starts.
    setRequest(request);
    setUrl(request.url());
    setOperation(operation);
    // Unbuffered, because m_out already holds the body; QIODevice need not keep a second copy of
    // it.
    QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);

    const QUrl url = request.url();
    const bool tls = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    if (tls) {
        // With TLS the request waits for encrypted(), the end of the handshake, not for
        // connected(). The configuration must be set before the connection starts, as the
        // handshake uses it.
        auto *socket = new QSslSocket(this);
        socket->setSslConfiguration(request.sslConfiguration());
        connect(socket, &QSslSocket::encrypted, this, &HHttpReply::sendRequest);
        m_socket = socket;
    } else {
        m_socket = new QTcpSocket(this);
        connect(m_socket, &QTcpSocket::connected, this, &HHttpReply::sendRequest);
    }
    connect(m_socket, &QTcpSocket::readyRead, this, &HHttpReply::onReadyRead);
    connect(m_socket, &QTcpSocket::disconnected, this, &HHttpReply::onDisconnected);
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError)
            return; // disconnected() follows and tells a cut from an end
        failWith(fromSocketError(error), m_socket->errorString());
    });
    if (tls)
        static_cast<QSslSocket *>(m_socket)->connectToHostEncrypted(url.host(), quint16(url.port(443)));
    else
        m_socket->connectToHost(url.host(), quint16(url.port(80)));
}

// The socket is a child of this object and is deleted with it.
HHttpReply::~HHttpReply() = default;

void HHttpReply::sendRequest()
{
    const QUrl url = request().url();
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    // QUrl gives an IPv6 host without its brackets, and the Host header needs them to tell the
    // address from a port: ::1 becomes [::1].
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    const bool tls = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    // The port is named only when it is not the scheme's default: https on 8443 adds ":8443",
    // https on 443 adds nothing.
    if (url.port() != -1 && url.port() != (tls ? 443 : 80))
        host += ':' + QByteArray::number(url.port());

    const bool post = operation() == QNetworkAccessManager::PostOperation;
    QByteArray head = (post ? "POST " : "GET ") + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    const QList<QByteArray> names = request().rawHeaderList();
    for (const QByteArray &name : names) {
        // These three are written here from the URL, the body size and the way this class ends a
        // reply; a copy from the caller would send them twice.
        const QByteArray lower = name.toLower();
        if (lower == "host" || lower == "connection" || lower == "content-length")
            continue;
        head += name + ": " + request().rawHeader(name) + "\r\n";
    }
    if (!request().hasRawHeader("User-Agent"))
        head += "User-Agent: Mozilla/5.0\r\n";
    if (post)
        head += "Content-Length: " + QByteArray::number(m_requestBody.size()) + "\r\n";
    // One request per connection: the server closes after its answer, which is also what marks the
    // end of a body sent without a length or chunks.
    head += "Connection: close\r\n\r\n";
    m_socket->write(head);
    if (post)
        m_socket->write(m_requestBody);
    Q_EMIT uploadProgress(m_requestBody.size(), m_requestBody.size());
    m_stage = Stage::StatusLine;
    parse(); // bytes may have come with the handshake
}

void HHttpReply::onReadyRead()
{
    if (m_stage == Stage::Done)
        return;
    // Bytes that come before the request is sent are only kept; sendRequest() parses them once the
    // stage is StatusLine.
    m_in += m_socket->readAll();
    if (m_stage != Stage::Connecting)
        parse();
}

// Tells a finished reply from a cut one. Bytes still in the socket are parsed first, since they
// may complete the reply. After that only a body of unknown length may end this way: 60 bytes
// received of a Content-Length of 100, or a chunked body without its last chunk, is an error.
void HHttpReply::onDisconnected()
{
    if (m_stage == Stage::Done)
        return;
    onReadyRead();
    if (m_stage == Stage::Done)
        return;
    if (m_stage == Stage::Body && m_length < 0) {
        complete(); // a body that ends with the connection
        return;
    }
    failWith(RemoteHostClosedError, QStringLiteral("Connection closed"));
}

// Takes one line out of m_in, without its LF or CR LF. False means either that the line is not
// complete yet, with m_in left as it was, or that the reply has failed; parse() returns in both
// cases.
bool HHttpReply::takeLine(QByteArray *line)
{
    const qsizetype end = m_in.indexOf('\n');
    if (end < 0) {
        if (m_in.size() > MaximumLine)
            failWith(ProtocolFailure, QStringLiteral("HTTP line too long"));
        return false;
    }
    *line = m_in.left(end);
    if (line->endsWith('\r'))
        line->chop(1);
    m_in.remove(0, end + 1);
    // Counts the line end too: "HTTP/1.1 200 OK" with CR LF adds 17. The count is not reset
    // between replies, so an endless run of interim replies also meets the limit. Chunk size lines
    // are left out, as a long body may have many.
    if (m_stage == Stage::StatusLine || m_stage == Stage::Headers || m_stage == Stage::Trailers) {
        m_headerBytes += end + 1;
        if (m_headerBytes > MaximumHeaderBytes) {
            failWith(ProtocolFailure, QStringLiteral("HTTP header too long"));
            return false;
        }
    }
    return true;
}

bool HHttpReply::startStatus(const QByteArray &line)
{
    // "HTTP/1.1 200 OK"
    const QList<QByteArray> parts = line.split(' ');
    bool ok = false;
    const int status = parts.size() >= 2 && parts.at(1).size() == 3 ? parts.at(1).toInt(&ok) : 0;
    if (!line.startsWith("HTTP/1.") || !ok || status < 100 || status > 999) {
        failWith(ProtocolFailure, QStringLiteral("not an HTTP reply"));
        return false;
    }
    m_status = status;
    // Drops the headers of an interim reply, which must not mix with those of the final one.
    m_headers.clear();
    // The reason is all that follows the second space, spaces included: "HTTP/1.1 404 Not Found"
    // has it at 12 and gives "Not Found". With no second space the reason is empty.
    const qsizetype reason = line.indexOf(' ', line.indexOf(' ') + 1);
    setAttribute(QNetworkRequest::HttpReasonPhraseAttribute,
                 reason < 0 ? QString() : QString::fromLatin1(line.mid(reason + 1)));
    return true;
}

// Runs until the bytes run out or the reply is done. A break leaves only the switch, so the loop
// goes on with the current stage; a return waits for the next readyRead(). What is left in m_in
// stays there for that call.
void HHttpReply::parse()
{
    while (m_stage != Stage::Done) {
        QByteArray line;
        switch (m_stage) {
        case Stage::Connecting:
        case Stage::Done:
            return;
        case Stage::StatusLine:
            if (!takeLine(&line))
                return;
            if (line.isEmpty())
                break; // a stray line end between replies
            if (startStatus(line))
                m_stage = Stage::Headers;
            break;
        case Stage::Headers: {
            if (!takeLine(&line))
                return;
            if (!line.isEmpty()) {
                const qsizetype colon = line.indexOf(':');
                // Refuses a line with no colon or an empty name, and one that starts with a blank,
                // the old way of continuing the previous header.
                if (colon <= 0 || line.at(0) == ' ' || line.at(0) == '\t') {
                    failWith(ProtocolFailure, QStringLiteral("malformed HTTP header"));
                    return;
                }
                m_headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
                break;
            }
            // Interim replies (100 Continue, 102 Processing, 103 Early
            // Hints) come before the answer: skipped, headers and all.
            if (m_status < 200 && m_status != 101) {
                m_stage = Stage::StatusLine;
                break;
            }
            endHeaders();
            break;
        }
        case Stage::Body: {
            if (m_in.isEmpty())
                return;
            // Never takes more than the announced length: with a length of 10, 8 received and 5
            // waiting, it takes 2.
            const qint64 take = m_length < 0 ? m_in.size() : qMin<qint64>(m_in.size(), m_length - m_received);
            const QByteArray bytes = m_in.left(take);
            m_in.remove(0, take);
            deliver(bytes);
            // The slots called by deliver() may have aborted the reply, hence the second look at
            // the stage.
            if (m_stage == Stage::Body && m_length >= 0 && m_received >= m_length)
                complete();
            break;
        }
        case Stage::ChunkSize: {
            if (!takeLine(&line))
                return;
            const qsizetype extension = line.indexOf(';');
            bool ok = false;
            const QByteArray digits = (extension < 0 ? line : line.left(extension)).trimmed();
            // Fifteen hex digits give at most 2^60 - 1, which fits a qint64. "1a;name=x" is read
            // as 26; an empty size leaves ok false and fails.
            const qint64 size = digits.size() <= 15 ? digits.toLongLong(&ok, 16) : 0;
            if (!ok || size < 0) {
                failWith(ProtocolFailure, QStringLiteral("malformed chunk size"));
                return;
            }
            m_chunkLeft = size;
            m_stage = size == 0 ? Stage::Trailers : Stage::ChunkData;
            break;
        }
        case Stage::ChunkData: {
            if (m_in.isEmpty())
                return;
            const qint64 take = qMin<qint64>(m_in.size(), m_chunkLeft);
            const QByteArray bytes = m_in.left(take);
            m_in.remove(0, take);
            m_chunkLeft -= take;
            // The stage moves on before deliver(), not after it: a slot that aborts sets Done, and
            // a later assignment would bring the reply back to life.
            if (m_chunkLeft == 0)
                m_stage = Stage::ChunkEnd;
            deliver(bytes);
            break;
        }
        case Stage::ChunkEnd:
            if (!takeLine(&line))
                return;
            if (!line.isEmpty()) {
                failWith(ProtocolFailure, QStringLiteral("malformed chunk end"));
                return;
            }
            m_stage = Stage::ChunkSize;
            break;
        case Stage::Trailers:
            if (!takeLine(&line))
                return;
            // Trailer fields are read and dropped; the empty line after them ends the reply.
            if (line.isEmpty())
                complete();
            break;
        }
    }
}

void HHttpReply::endHeaders()
{
    // As Qt's own replies show them: one entry per name, repeated values
    // joined with ", ".
    QList<QByteArray> names;
    QList<QByteArray> values;
    for (const auto &header : qAsConst(m_headers)) {
        const qsizetype at = [&] {
            for (qsizetype i = 0; i < names.size(); ++i) {
                if (names.at(i).compare(header.first, Qt::CaseInsensitive) == 0)
                    return i;
            }
            return qsizetype(-1);
        }();
        if (at < 0) {
            names.append(header.first);
            values.append(header.second);
        } else {
            values[at] += ", " + header.second;
        }
    }
    QByteArray transferEncoding;
    // Equal lengths sent twice were joined above, so "5, 5" is read as 5.
    QByteArray firstLength;
    for (qsizetype i = 0; i < names.size(); ++i) {
        setRawHeader(names.at(i), values.at(i));
        const QByteArray lower = names.at(i).toLower();
        if (lower == "transfer-encoding")
            transferEncoding = values.at(i).toLower();
        else if (lower == "content-length")
            firstLength = values.at(i).split(',').first().trimmed();
        else if (lower == "location" && m_status >= 300 && m_status < 400)
            setAttribute(QNetworkRequest::RedirectionTargetAttribute, QUrl::fromEncoded(values.at(i)));
    }
    setAttribute(QNetworkRequest::HttpStatusCodeAttribute, m_status);
    // Chunked coding wins over a Content-Length: m_length is then -1, as it is for a missing or
    // unreadable length.
    m_chunked = transferEncoding.contains("chunked");
    bool ok = false;
    const qint64 length = firstLength.toLongLong(&ok);
    // The known headers (Content-Length, Content-Type) are read from the raw
    // ones above; setting them again would hide a repeated value.
    m_length = (!m_chunked && ok && length >= 0) ? length : -1;

    // Headers and attributes are all set by now, so a slot can read them.
    Q_EMIT metaDataChanged();
    if (m_stage == Stage::Done) // aborted by a reader of the headers
        return;
    // These replies have no body to wait for. With a length of 0 the Body stage would wait for
    // bytes that never come, and the close would then count as a cut.
    if (m_status == 204 || m_status == 304 || m_status == 101 || m_length == 0) {
        complete();
        return;
    }
    m_stage = m_chunked ? Stage::ChunkSize : Stage::Body;
}

// Stores the bytes before any signal, so a slot can read them at once. A total of -1 in
// downloadProgress() means the size is unknown. A slot of that signal may abort, and readyRead()
// is then left out.
void HHttpReply::deliver(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    m_received += bytes.size();
    m_out += bytes;
    Q_EMIT downloadProgress(m_received, m_length);
    if (m_stage != Stage::Done)
        Q_EMIT readyRead();
}

void HHttpReply::complete()
{
    if (m_stage == Stage::Done)
        return;
    // Reached after the body was delivered, so the text of an error page can still be read from
    // m_out.
    if (m_status >= 400) {
        // An error status is an error of the reply, as in Qt's own.
        failWith(errorForStatus(m_status), QStringLiteral("the server replied: %1")
                                               .arg(attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()));
        return;
    }
    // The order matters: the stage is set and the signals are cut before abort(), whose
    // disconnected() would otherwise come back into onDisconnected().
    m_stage = Stage::Done;
    m_socket->disconnect(this);
    m_socket->abort();
    setFinished(true);
    Q_EMIT finished();
}

// Ends the reply with an error, at most once. The error and the finished state are set before the
// signals, so slots see the final state; errorOccurred() comes before finished().
void HHttpReply::failWith(NetworkError error, const QString &text)
{
    if (m_stage == Stage::Done)
        return;
    m_stage = Stage::Done;
    m_socket->disconnect(this);
    m_socket->abort();
    setError(error, text);
    setFinished(true);
    Q_EMIT errorOccurred(error);
    Q_EMIT finished();
}

// Does nothing on a reply that has already ended, through the guard in failWith().
void HHttpReply::abort()
{
    failWith(OperationCanceledError, QStringLiteral("Operation canceled"));
}

qint64 HHttpReply::bytesAvailable() const
{
    return m_out.size() + QNetworkReply::bytesAvailable();
}

// With m_out empty, 0 means that more may come and -1 that the reply has ended. Body bytes that
// are still unread when the reply ends are handed out first.
qint64 HHttpReply::readData(char *data, qint64 maxSize)
{
    const qint64 n = qMin<qint64>(maxSize, m_out.size());
    if (n <= 0)
        return m_stage == Stage::Done ? -1 : 0;
    std::memcpy(data, m_out.constData(), size_t(n));
    m_out.remove(0, n);
    return n;
}
