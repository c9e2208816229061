/*
 * Looks up recordings and releases in the MusicBrainz web service. SearchRecording and
 * GetReleaseDetails build a URL and hand it to GetJsonObject, which waits for its turn, sends the
 * request, notes when it returned and parses the answer. The spacing state is static and so shared
 * by every service object. Failures are reported through FLastError and FCancelled, with a null
 * object inside and an empty or false result outside.
 */
#include "app/core/AutoTagService.h"

#include "app/core/HttpClient.h"
#include "app/core/IniFile.h"
#include "app/core/MakerInfo.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QEventLoop>
#include <QSysInfo>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <climits>
#include <cmath>
#include <thread>

namespace {
const QString kOnline = QStringLiteral("Online");
// How often a cancel check is polled while waiting for the spacing.
constexpr qint64 kCancelPollMs = 50;

QString JsonStr(const QJsonObject& object, const QString& name) {
    const QJsonValue value = object.value(name);
    if (value.isString()) return value.toString();
    if (value.isDouble()) {
        const double d = value.toDouble();
        // Whole numbers as the service writes them, without a fraction.
        if (std::abs(d) < 1e15 && d == std::floor(d))
            return QString::number(static_cast<qint64>(d));
        // Seventeen significant digits are enough to bring back the same double, though not the
        // shortest text: 0.1 becomes "0.10000000000000001".
        return QString::number(d, 'g', 17);
    }
    if (value.isBool()) return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return QString();
}

// A whole number within int's range (as a number or a text), else 0.
int IntegerOrZero(const QJsonValue& value) {
    if (value.isString()) {
        bool ok = false;
        const int number = value.toString().toInt(&ok);
        return ok ? number : 0;
    }
    if (!value.isDouble()) return 0;
    const double d = value.toDouble();
    // The range is tested before the cast, since converting a double outside int's range is
    // undefined. 95 and "95" both give 95; 95.5 gives 0.
    if (!(d >= INT_MIN && d <= INT_MAX) || d != std::floor(d)) return 0;
    return static_cast<int>(d);
}

QString FirstArtistCreditName(const QJsonObject& object) {
    // toArray gives an empty array when the member is absent or of another type, so that case
    // needs no test of its own. Only the first credited artist is used.
    const QJsonArray credits = object.value(QStringLiteral("artist-credit")).toArray();
    if (credits.isEmpty() || !credits.first().isObject()) return QString();
    const QJsonValue artist = credits.first().toObject().value(QStringLiteral("artist"));
    if (!artist.isObject()) return QString();
    return JsonStr(artist.toObject(), QStringLiteral("name"));
}

void FirstReleaseInfo(const QJsonObject& object, QString& releaseId, QString& title) {
    // Cleared first, so the early return cannot leave values from an earlier call in the caller's
    // strings.
    releaseId.clear();
    title.clear();
    const QJsonArray releases = object.value(QStringLiteral("releases")).toArray();
    if (releases.isEmpty() || !releases.first().isObject()) return;
    const QJsonObject release = releases.first().toObject();
    title = JsonStr(release, QStringLiteral("title"));
    releaseId = JsonStr(release, QStringLiteral("id"));
}

// Backslashes go before the characters the service's query syntax reserves.
QString EscapeQueryValue(const QString& value) {
    // Each reserved character gets its own backslash: "AC/DC" becomes "AC\/DC". A bare quote would
    // otherwise end the quoted phrase that BuildSearchQuery puts around the value.
    static const QString reserved = QStringLiteral("+-&|!(){}[]^\"~*?:\\/");
    QString escaped;
    escaped.reserve(value.size());
    for (const QChar c : value) {
        if (reserved.contains(c)) escaped += u'\\';
        escaped += c;
    }
    return escaped;
}

QString PlatformWord() {
    const QString kernel = QSysInfo::kernelType();
    return kernel.isEmpty() ? QStringLiteral("Unknown") : kernel.left(1).toUpper() + kernel.mid(1);
}
}  // namespace

TLookupSettings ReadLookupSettings(const TIniFile& ini) {
    TLookupSettings settings;
    // The struct's own initial values are handed in as the fallbacks, so the defaults are kept in
    // one place.
    settings.BaseAddress = ini.ReadString(kOnline, QStringLiteral("MusicBrainzAddress"), settings.BaseAddress);
    settings.Contact = ini.ReadString(kOnline, QStringLiteral("Contact"), settings.Contact);
    settings.ConnectTimeoutMs = ini.ReadInteger(kOnline, QStringLiteral("ConnectTimeoutMs"), settings.ConnectTimeoutMs);
    settings.ResponseTimeoutMs = ini.ReadInteger(kOnline, QStringLiteral("ResponseTimeoutMs"), settings.ResponseTimeoutMs);
    settings.AllowLoopbackHttp = ini.ReadInteger(kOnline, QStringLiteral("AllowLoopbackHttp"), 0) != 0;
    return settings;
}

QString DefaultLookupContact() { return QStringLiteral("support@") + QUrl(MakerWebsite()).host(); }

QString AutoTagUserAgentFor(const QString& contact) {
    const QString mail = contact.trimmed().isEmpty() ? DefaultLookupContact() : contact.trimmed();
    // The three-argument arg fills all places in one pass, so a "%1" inside the contact text is
    // not taken for a placeholder.
    return QStringLiteral("Lumivex/1.0 (%1; %2; contact: %3)").arg(PlatformWord(), MakerWebsite(), mail);
}

// ---------------------------------------------------------------------------

TRequestSpacer::TClock::time_point TRequestSpacer::FLastRequest{};
// Together with FLastRequest this is shared by all callers and has no lock, so requests have to be
// made from one thread.
bool TRequestSpacer::FHasLast = false;

bool TRequestSpacer::WaitForTurn(int minIntervalMs, const std::function<bool()>& cancelled) {
    // Before the first request there is nothing to keep a distance from, so the turn is due at
    // once.
    const auto due = FHasLast ? FLastRequest + std::chrono::milliseconds(minIntervalMs) : TClock::now();
    if (!cancelled) {
        const auto now = TClock::now();
        if (now < due) std::this_thread::sleep_for(due - now);
        return true;
    }
    // The check runs before the time is looked at, so a cancelled request is refused even when its
    // turn has come.
    while (!cancelled()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - TClock::now()).count();
        if (left <= 0) return true;
        QEventLoop loop;
        // Waits in slices of at most 50 ms so that a cancel is noticed soon: 120 ms left means
        // about 50, 50 and 20. The local event loop keeps delivering events, so code they trigger
        // can run while the caller is still in here.
        QTimer::singleShot(std::min<qint64>(left, kCancelPollMs), &loop, &QEventLoop::quit);
        loop.exec();
    }
    return false;
}

// The interval counts from the end of a request, not its start, so a slow answer does not shorten
// the pause after it.
void TRequestSpacer::RequestReturned() {
    FLastRequest = TClock::now();
    FHasLast = true;
}

// ---------------------------------------------------------------------------

TAutoTagService::TAutoTagService(TLookupSettings settings)
    : FSettings(std::move(settings)), FHttp(std::make_unique<QNetworkAccessManager>()) {
    // Reads the member, because the parameter has already been moved from.
    FUserAgent = AutoTagUserAgentFor(FSettings.Contact);
}

// Defined here, where QNetworkAccessManager is a complete type, as unique_ptr needs to delete it.
TAutoTagService::~TAutoTagService() = default;

QString TAutoTagService::BuildSearchQuery(const QString& artist, const QString& title, const QString& album) {
    QString query = QStringLiteral("artist:\"%1\" AND recording:\"%2\"").arg(EscapeQueryValue(artist), EscapeQueryValue(title));
    // A blank album adds no condition; an empty release phrase would only narrow the search.
    if (!album.trimmed().isEmpty()) query += QStringLiteral(" AND release:\"%1\"").arg(EscapeQueryValue(album));
    return query;
}

QString TAutoTagService::UrlEncode(const QString& text) {
    static const QByteArray kept = "!$'()*-.@_";
    QString encoded;
    // Works on UTF-8 bytes, so U+00E9 becomes %C3%A9. A blank becomes "+", and a real plus sign
    // therefore has to go out as %2B.
    for (const char byte : text.toUtf8()) {
        const auto c = static_cast<unsigned char>(byte);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || kept.contains(byte))
            encoded += QChar(c);
        else if (c == ' ')
            encoded += u'+';
        else
            encoded += QStringLiteral("%%1").arg(c, 2, 16, QChar(u'0')).toUpper();
    }
    return encoded;
}

bool TAutoTagService::IsValidReleaseId(const QString& id) {
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"));
    // In this expression "$" also matches just before a final line break, hence the separate test
    // for one.
    return uuid.match(id).hasMatch() && !id.contains(u'\n');
}

std::unique_ptr<QJsonObject> TAutoTagService::GetJsonObject(const QString& url) {
    FLastError.clear();
    FCancelled = false;
    if (!TRequestSpacer::WaitForTurn(FMinIntervalMs, FCancelCheck)) {
        FCancelled = true;
        FLastError = QStringLiteral("Cancelled.");
        return nullptr;
    }
    THttpOptions options;
    options.Cancelled = FCancelCheck;
    // User input is let through during the request only when there is a cancel check to act on it.
    options.ProcessUserInput = static_cast<bool>(FCancelCheck);
    options.Accept = "application/json";
    options.UserAgent = FUserAgent.trimmed().toUtf8();
    options.ConnectTimeoutMs = FSettings.ConnectTimeoutMs;
    options.ResponseTimeoutMs = FSettings.ResponseTimeoutMs;
    options.AllowLoopbackHttp = FSettings.AllowLoopbackHttp;
    // The URL's query is already encoded: it goes out byte for byte.
    const THttpResult answer = HttpGet(*FHttp, QUrl::fromEncoded(url.toUtf8(), QUrl::StrictMode), options);
    // Called before the answer is examined, so failed and cancelled requests also count for the
    // spacing.
    TRequestSpacer::RequestReturned();
    FCancelled = answer.Cancelled;
    if (!answer.Answered) {
        FLastError = answer.Error;
        return nullptr;
    }
    if (answer.Status < 200 || answer.Status > 299) {
        // The reason goes in last, so a percent sign in the server's text is not expanded.
        FLastError = QStringLiteral("HTTP %1: %2").arg(answer.Status).arg(answer.Reason);
        return nullptr;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(answer.Body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        FLastError = QStringLiteral("Invalid JSON response");
        return nullptr;
    }
    return std::make_unique<QJsonObject>(document.object());
}

TAutoTagResult TAutoTagService::SearchRecording(const QString& artist, const QString& title, const QString& album) {
    TAutoTagResult result;
    const QString url = FSettings.BaseAddress + QStringLiteral("/ws/2/recording/?fmt=json&limit=25&query=") +
                        UrlEncode(BuildSearchQuery(artist, title, album));
    const std::unique_ptr<QJsonObject> object = GetJsonObject(url);
    if (!object) return result;
    const QJsonValue recordings = object->value(QStringLiteral("recordings"));
    // An empty candidate list can mean failure or no match. GetJsonObject clears FLastError at its
    // start, so after an answer without recordings it is empty.
    if (!recordings.isArray()) return result;
    for (const QJsonValue& element : recordings.toArray()) {
        if (!element.isObject()) continue;
        const QJsonObject recording = element.toObject();
        TMBReleaseCandidate candidate;
        candidate.RecordingId = JsonStr(recording, QStringLiteral("id"));
        candidate.Title = JsonStr(recording, QStringLiteral("title"));
        candidate.Artist = FirstArtistCreditName(recording);
        // A missing member does not drop the candidate: its texts stay empty and its score is 0.
        candidate.Score = IntegerOrZero(recording.value(QStringLiteral("score")));
        FirstReleaseInfo(recording, candidate.ReleaseId, candidate.Album);
        result.Candidates.append(candidate);
    }
    return result;
}

bool TAutoTagService::GetReleaseDetails(const QString& releaseId, QString& albumArtist, QString& year) {
    albumArtist.clear();
    year.clear();
    // Blank and malformed identifiers are refused before a request is made. The identifier is not
    // trimmed for use, so one with blanks around it fails the UUID test.
    if (releaseId.trimmed().isEmpty()) {
        FLastError = QStringLiteral("ReleaseId is empty");
        return false;
    }
    // The identifier came from the service's answer: only a UUID goes into the path.
    if (!IsValidReleaseId(releaseId)) {
        FLastError = QStringLiteral("Invalid release identifier");
        return false;
    }
    // A release comes without its artist credits unless they are asked for.
    const std::unique_ptr<QJsonObject> release = GetJsonObject(FSettings.BaseAddress + QStringLiteral("/ws/2/release/") +
                                                               releaseId + QStringLiteral("?fmt=json&inc=artist-credits"));
    if (!release) return false;
    albumArtist = FirstArtistCreditName(*release);
    const QString date = JsonStr(*release, QStringLiteral("date"));
    // "2003-05-12" and "2003" both give "2003"; a shorter or missing date leaves the year empty,
    // and the call still succeeds.
    if (date.size() > 3) year = date.left(4);
    return true;
}
