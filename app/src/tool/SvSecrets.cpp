/*
 * Keeps a process-wide list of secrets and blanks them out of texts. The first add() also puts
 * maskingHandler() in front of the current Qt message handler, so logged messages pass through
 * masked() and then go on to the earlier handler. One mutex guards both the list and the pointer
 * to that handler.
 */
#include "SvSecrets.h"

#include <QMutex>
#include <QRegularExpression>
#include <QStringList>

#include <cstdio>

namespace {

QMutex &secretsMutex()
{
    static QMutex mutex;
    return mutex;
}

QStringList &secretList()
{
    static QStringList list;
    return list;
}

QtMessageHandler previousHandler = nullptr;

void maskingHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Done before the lock below is taken: masked() locks the same mutex, which is not recursive.
    const QString text = SvSecrets::masked(message);
    QtMessageHandler previous = nullptr;
    {
        // Set under this lock by the add() that installed this handler.
        QMutexLocker lock(&secretsMutex());
        previous = previousHandler;
    }
    if (previous) {
        // Called with the mutex released, so a handler that itself needs masked() or add() does
        // not deadlock.
        previous(type, context, text);
        return;
    }
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
    std::fflush(stderr);
}

// The link's user info: from the scheme's "//" (or "%2F%2F") up to its "@"
// (or "%40"), before any path, query or fragment.
QString withoutUserInfo(const QString &text)
{
    static const QRegularExpression link(QStringLiteral("[a-z][a-z0-9+.-]*(:|%3a)(//|%2f%2f)"),
                                         QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression userInfoEnd(QStringLiteral("[^/?#@\\s\"]*?(@|%40)"),
                                                QRegularExpression::CaseInsensitiveOption);
    QString result;
    qsizetype from = 0;
    QRegularExpressionMatch start = link.match(text, from);
    while (start.hasMatch()) {
        const qsizetype infoStart = start.capturedEnd();
        result += text.mid(from, infoStart - from);
        from = infoStart;
        const QRegularExpressionMatch end =
            userInfoEnd.match(text, infoStart, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
        // The match is anchored right behind the slashes. User info "a:b@" becomes "***@"; without
        // an end mark nothing is replaced and the search goes on from there.
        if (end.hasMatch()) {
            result += QStringLiteral("***") + end.captured(1);
            from = end.capturedEnd();
        }
        start = link.match(text, from);
    }
    return result + text.mid(from);
}

} // namespace

namespace SvSecrets {

void add(const QString &secret)
{
    if (secret.isEmpty())
        return;
    QMutexLocker lock(&secretsMutex());
    if (secretList().contains(secret, Qt::CaseInsensitive))
        return;
    // The mutex stays held while the handler is swapped, so a message from another thread waits in
    // masked() until previousHandler is set.
    if (secretList().isEmpty())
        previousHandler = qInstallMessageHandler(maskingHandler);
    secretList().append(secret);
}

QString masked(const QString &text)
{
    QString result = text;
    {
        QMutexLocker lock(&secretsMutex());
        for (const QString &secret : std::as_const(secretList()))
            result.replace(secret, QStringLiteral("***"), Qt::CaseInsensitive);
    }
    if (!result.contains(QLatin1Char('@')) && !result.contains(QLatin1String("%40"), Qt::CaseInsensitive))
        return result;
    return withoutUserInfo(result);
}

} // namespace SvSecrets
