/*
 * Fetches one address with a blocking GET, made by running a local event loop around Qt's
 * asynchronous reply. The address is checked before the request goes out and again at each
 * redirect. Timers, the cancel check and the data handlers end a transfer early through one
 * lambda, stop, which notes the reason and aborts the reply; the reply's finished signal then
 * quits the loop. After the loop the remaining bytes are taken in, and the outcome is sorted into
 * an error or an answer.
 */
#include "app/core/HttpClient.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

namespace {
// Bounds how late a cancel is noticed while the server sends nothing; the caller's check runs this
// often, so it should return quickly.
constexpr int kCancelPollMs = 50;
}

bool IsLoopbackHost(const QString& host) {
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool IsUrlAllowed(const QUrl& url, bool allowLoopbackHttp) {
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == u"https") return true;
    return scheme == u"http" && allowLoopbackHttp && IsLoopbackHost(url.host());
}

// Checked for one hop at a time. Once on HTTPS the chain stays there, even if loopback HTTP is
// allowed; a loopback HTTP address may still lead to HTTPS.
bool IsRedirectAllowed(const QUrl& from, const QUrl& to, bool allowLoopbackHttp) {
    if (!IsUrlAllowed(to, allowLoopbackHttp)) return false;
    if (from.scheme().compare(QStringLiteral("https"), Qt::CaseInsensitive) == 0)
        return to.scheme().compare(QStringLiteral("https"), Qt::CaseInsensitive) == 0;
    return true;
}

// Blocks the caller but keeps events running, so other slots of this thread can run before it
// returns. Body is filled only when Answered is set, but a Sink receives data as it arrives and
// may hold a partial file after a failure.
THttpResult HttpGet(QNetworkAccessManager& manager, const QUrl& url, const THttpOptions& options) {
    THttpResult result;
    if (!IsUrlAllowed(url, options.AllowLoopbackHttp)) {
        result.Error = QStringLiteral("Refused to fetch an address that is not HTTPS: ") + url.toDisplayString();
        return result;
    }
    QNetworkRequest request(url);
    // With this policy the reply pauses at each redirect until redirectAllowed is emitted, which
    // lets the handler below check the target first.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(options.MaxRedirects);
    if (!options.UserAgent.isEmpty()) request.setRawHeader("User-Agent", options.UserAgent);
    if (!options.Accept.isEmpty()) request.setRawHeader("Accept", options.Accept);
    // Time-outs are ours: Qt's own transfer time-out would report a plain cancel.
    request.setTransferTimeout(0);

    QNetworkReply* reply = manager.get(request);
    QEventLoop loop;
    QString failure;  // set by whatever ends the transfer early
    QUrl current = url;
    QByteArray body;

    // The first reason wins, so a later call cannot replace it. The text is kept apart because
    // after an abort the reply itself reports only a cancelled operation.
    const auto stop = [&](const QString& why) {
        if (failure.isEmpty()) failure = why;
        reply->abort();
    };

    QTimer connectTimer;
    connectTimer.setSingleShot(true);
    // Restarted at each sign of life, so it limits the gaps between them; totalTimer is started
    // once and also ends a transfer that trickles on.
    QTimer silenceTimer;
    silenceTimer.setSingleShot(true);
    QTimer totalTimer;
    totalTimer.setSingleShot(true);
    QTimer cancelPoll;
    QObject::connect(&connectTimer, &QTimer::timeout, &loop, [&] {
        stop(QStringLiteral("The connection to %1 timed out.").arg(current.host()));
    });
    QObject::connect(&silenceTimer, &QTimer::timeout, &loop, [&] {
        stop(QStringLiteral("The server %1 did not answer in time.").arg(current.host()));
    });
    QObject::connect(&totalTimer, &QTimer::timeout, &loop, [&] {
        stop(QStringLiteral("The server %1 did not answer in time.").arg(current.host()));
    });
    QObject::connect(&cancelPoll, &QTimer::timeout, &loop, [&] {
        if (options.Cancelled && options.Cancelled()) {
            result.Cancelled = true;
            stop(QStringLiteral("Cancelled."));
        }
    });

    // Starting a running QTimer begins its full interval anew. A time-out of 0 or less leaves that
    // timer off.
    const auto answerSeen = [&] {
        connectTimer.stop();
        if (options.ResponseTimeoutMs > 0) silenceTimer.start(options.ResponseTimeoutMs);
    };
    QObject::connect(reply, &QNetworkReply::requestSent, &loop, answerSeen);
    QObject::connect(reply, &QNetworkReply::encrypted, &loop, answerSeen);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, answerSeen);
    QObject::connect(reply, &QNetworkReply::redirected, &loop, [&](const QUrl& target) {
        const QUrl next = current.resolved(target);
        if (!IsRedirectAllowed(current, next, options.AllowLoopbackHttp)) {
            stop(QStringLiteral("Refused a redirect to ") + next.toDisplayString());
            return;
        }
        current = next;
        // A new connection may be opened for the new address.
        silenceTimer.stop();
        if (options.ConnectTimeoutMs > 0) connectTimer.start(options.ConnectTimeoutMs);
        // Must come after the check and the timer change, as it lets the reply go on to the new
        // address.
        emit reply->redirectAllowed();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        answerSeen();
        const QByteArray chunk = reply->readAll();
        // Tested before the chunk is stored: with MaxBytes 100 and 90 received, a chunk of 20 is
        // dropped and Received stays 90. Exactly 100 bytes still pass.
        if (result.Received + chunk.size() > options.MaxBytes) {
            stop(QStringLiteral("The answer of %1 is too large.").arg(current.host()));
            return;
        }
        result.Received += chunk.size();
        if (options.Sink) {
            // A short write counts as a failure, for the missing bytes would leave a gap in the
            // output.
            if (options.Sink->write(chunk) != chunk.size()) {
                stop(QStringLiteral("The download could not be written: ") + options.Sink->errorString());
                return;
            }
        } else {
            body += chunk;
        }
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, &loop, [&](qint64 received, qint64 total) {
        // A total that is unknown or zero is passed on as -1.
        if (options.Progress) options.Progress(received, total > 0 ? total : -1);
        if (options.Cancelled && options.Cancelled()) {
            result.Cancelled = true;
            stop(QStringLiteral("Cancelled."));
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);

    if (options.ConnectTimeoutMs > 0) connectTimer.start(options.ConnectTimeoutMs);
    if (options.TotalTimeoutMs > 0) totalTimer.start(options.TotalTimeoutMs);
    if (options.Cancelled) cancelPoll.start(kCancelPollMs);
    // A quit before exec has no effect, so a reply that has already finished must not enter the
    // loop. Unless ProcessUserInput is set, key and mouse events are held back meanwhile.
    if (!reply->isFinished())
        loop.exec(options.ProcessUserInput ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);

    // What is still buffered belongs to the body too.
    if (failure.isEmpty() && reply->bytesAvailable() > 0) {
        const QByteArray rest = reply->readAll();
        if (result.Received + rest.size() > options.MaxBytes) {
            // The reply has finished by now, so the reason is set directly and there is nothing to
            // abort.
            failure = QStringLiteral("The answer of %1 is too large.").arg(current.host());
        } else {
            result.Received += rest.size();
            if (!options.Sink)
                body += rest;
            else if (options.Sink->write(rest) != rest.size())
                failure = QStringLiteral("The download could not be written: ") + options.Sink->errorString();
        }
    }

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // 0 means that no HTTP status arrived, as when the host was not found or the connection was
    // refused.
    result.Status = status.isValid() ? status.toInt() : 0;
    result.Reason = QString::fromUtf8(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray());
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    result.ContentLength = length.isValid() ? length.toLongLong() : -1;
    const QNetworkReply::NetworkError error = reply->error();
    // Our own reason comes first, because an aborted reply also carries an error and may already
    // have a status.
    if (!failure.isEmpty()) {
        result.Error = failure;
    } else if (result.Status == 0) {
        result.Error = reply->errorString();
    } else if (error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied) {
        // Transport faults after the status line (connection lost mid-body);
        // HTTP errors (4xx, 5xx) are answers the caller looks at.
        result.Error = reply->errorString();
    } else if (result.ContentLength >= 0 && result.Received != result.ContentLength) {
        // For example 1000 bytes announced and 600 received. Without a Content-Length the value is
        // -1 and this test is skipped.
        result.Error = QStringLiteral("The answer of %1 was cut short.").arg(current.host());
    } else {
        // Also set for a 404 or 500, so the caller must look at Status as well. With a Sink, Body
        // stays empty.
        result.Answered = true;
        result.Body = std::move(body);
    }
    // The reply lives on until the event loop deletes it, but its handlers have loop as their
    // context and are disconnected when loop is destroyed, so none can touch the dead locals.
    reply->deleteLater();
    return result;
}
