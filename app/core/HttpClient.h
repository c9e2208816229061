// Blocking HTTP GET over Qt Network for the online lookup and the update
// check: the caller waits in a local event loop until the answer, a
// time-out, a refused redirect or a cancel. Only HTTPS is spoken, except
// plain HTTP to a loopback address when the caller's settings allow it.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>

class QIODevice;
class QNetworkAccessManager;

struct THttpOptions {
    QByteArray UserAgent;  // sent when not empty
    QByteArray Accept;     // sent when not empty
    // Until the request has gone out (connection and TLS handshake).
    int ConnectTimeoutMs = 15000;
    // Longest silence of the server once the request was sent.
    int ResponseTimeoutMs = 30000;
    // The whole exchange, redirects included; 0 for no limit.
    int TotalTimeoutMs = 0;
    // Bodies larger than this are refused.
    qint64 MaxBytes = 8 * 1024 * 1024;
    int MaxRedirects = 10;
    // Plain HTTP to 127.0.0.0/8, ::1 or "localhost" (test servers).
    bool AllowLoopbackHttp = false;
    // Whether window input is handled while waiting (the download's Abort).
    bool ProcessUserInput = false;
    // The body goes here instead of into THttpResult::Body.
    QIODevice* Sink = nullptr;
    // Called as data arrives with the bytes so far and the announced total
    // (-1 when the server gave none).
    std::function<void(qint64 received, qint64 total)> Progress;
    // Polled while waiting; true ends the transfer as cancelled.
    std::function<bool()> Cancelled;
};

struct THttpResult {
    bool Answered = false;  // a status line arrived and the body was complete
    int Status = 0;
    QString Reason;         // the status text, as the server sent it
    QByteArray Body;
    qint64 Received = 0;    // body bytes (also when they went to a sink)
    qint64 ContentLength = -1;
    bool Cancelled = false;
    QString Error;          // why there is no answer
};

// True when Url may be fetched: https, or http to a loopback host when allowed.
bool IsUrlAllowed(const QUrl& url, bool allowLoopbackHttp);
// True when a redirect from From to To keeps the safety of From: HTTPS never
// steps down to plain HTTP (a loopback test server may go to loopback).
bool IsRedirectAllowed(const QUrl& from, const QUrl& to, bool allowLoopbackHttp);
bool IsLoopbackHost(const QString& host);

// GETs Url and waits for the whole answer.
THttpResult HttpGet(QNetworkAccessManager& manager, const QUrl& url, const THttpOptions& options);
