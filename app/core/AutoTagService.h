// The MusicBrainz client of the Auto-Tag command: recording search and
// release lookup, JSON over HTTPS, requests at least FMinIntervalMs apart.
#pragma once

#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class QJsonObject;
class QNetworkAccessManager;
class TIniFile;

// Where and how the lookup asks; kept in set.ini, section [Online].
struct TLookupSettings {
    QString BaseAddress = QStringLiteral("https://musicbrainz.org");
    // The e-mail address the service may write to about our requests.
    QString Contact;
    int ConnectTimeoutMs = 15000;
    int ResponseTimeoutMs = 30000;
    // Plain HTTP to a loopback address (a test server).
    bool AllowLoopbackHttp = false;
};
TLookupSettings ReadLookupSettings(const TIniFile& ini);
// The contact used when the settings name none: support@ the maker's host.
QString DefaultLookupContact();
// "Lumivex/1.0 (<platform>; <maker's web site>; contact: <contact>)".
QString AutoTagUserAgentFor(const QString& contact);

struct TMBReleaseCandidate {
    QString RecordingId;
    QString ReleaseId;
    QString Title;
    QString Artist;
    QString Album;
    QString Year;
    int Score = 0;
    bool operator==(const TMBReleaseCandidate&) const = default;
};

struct TAutoTagResult {
    QList<TMBReleaseCandidate> Candidates;
};

// The least time between two requests to the service.
constexpr int kAutoTagMinIntervalMs = 1100;

// The moment the last request to the service returned, on the monotonic
// clock, shared by every service object of the process so that the spacing
// holds across commands.
class TRequestSpacer {
public:
    using TClock = std::chrono::steady_clock;
    // Waits until minIntervalMs have passed since the last request returned:
    // asleep without a cancel check; with one, running the event loop and
    // polling it. False when it cancelled the wait.
    static bool WaitForTurn(int minIntervalMs, const std::function<bool()>& cancelled = {});
    static void RequestReturned();

private:
    static TClock::time_point FLastRequest;
    static bool FHasLast;
};

class TAutoTagService {
public:
    explicit TAutoTagService(TLookupSettings settings = {});
    ~TAutoTagService();
    TAutoTagService(const TAutoTagService&) = delete;
    TAutoTagService& operator=(const TAutoTagService&) = delete;

    // The matches of a recording search, possibly none (FLastError says why).
    TAutoTagResult SearchRecording(const QString& artist, const QString& title, const QString& album);
    // True when the release was fetched (the two texts may still be empty).
    bool GetReleaseDetails(const QString& releaseId, QString& albumArtist, QString& year);

    QString LastError() const { return FLastError; }
    QString UserAgent() const { return FUserAgent; }
    // Polled while a request or the spacing waits; true ends the lookup. With
    // a check set, the waits run the event loop with window input (the
    // caller keeps other commands away, as a modal dialog does).
    void SetCancelCheck(std::function<bool()> cancelled) { FCancelCheck = std::move(cancelled); }
    // The last request ended because the cancel check said so.
    bool WasCancelled() const { return FCancelled; }

    // The search's query: field:"value" clauses joined by AND, the values
    // escaped for the query syntax.
    static QString BuildSearchQuery(const QString& artist, const QString& title, const QString& album);
    // Form encoding: A-Z a-z 0-9 and !$'()*-.@_ stay, a blank becomes "+",
    // everything else is %XX of its UTF-8 bytes.
    static QString UrlEncode(const QString& text);
    // A release identifier as the service writes them (a UUID).
    static bool IsValidReleaseId(const QString& id);

private:
    std::unique_ptr<QJsonObject> GetJsonObject(const QString& url);

    TLookupSettings FSettings;
    std::unique_ptr<QNetworkAccessManager> FHttp;
    int FMinIntervalMs = kAutoTagMinIntervalMs;
    QString FUserAgent;
    QString FLastError;
    std::function<bool()> FCancelCheck;
    bool FCancelled = false;
};
