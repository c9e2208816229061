// The MusicBrainz client against a loopback server of the test's own: the
// exact requests, the parsing of answers, failures, spacing and redirects.
#include "app/core/AutoTagService.h"
#include "app/core/HttpClient.h"
#include "../LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QNetworkAccessManager>

#include <chrono>

namespace {

// Qt's network classes need an application object, so tests that use the service call this first.
// The object is made once and not deleted before the process ends. QCoreApplication keeps
// referring to argc and argv, which is why they are static. The result comes from instance(), as
// the local pointer is null when the object was created elsewhere.
QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "app_core_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
    return *QCoreApplication::instance();
}

// The same identifier stands in the first release of kTwoRecordings, and the search test compares
// the two, so change both together.
const char* const kReleaseId = "0b6b4ba0-d36f-47bd-b4ea-6a5b91842d29";

// Uneven on purpose. The string between the objects has to be skipped, the score comes once as a
// number and once as text, and the second recording has no releases and names its artist only
// inside the nested object.
const std::string kTwoRecordings = R"js({"created":"x","count":3,"recordings":[
  {"id":"rec-1","score":100,"title":"B","artist-credit":[{"name":"A","artist":{"id":"a1","name":"A"}}],
   "releases":[{"id":"0b6b4ba0-d36f-47bd-b4ea-6a5b91842d29","title":"First Album"},{"id":"x","title":"Other"}]},
  "not an object",
  {"id":"rec-2","score":"87","title":"B (live)","artist-credit":[{"artist":{"name":"A & Friends"}}]}
]})js";

// The server speaks plain HTTP, which the service accepts only for loopback addresses and only
// with AllowLoopbackHttp set. Tests that need another time-out change the returned settings before
// they build the service.
TLookupSettings SettingsFor(const loopback::TServer& server) {
    TLookupSettings settings;
    settings.BaseAddress = QString::fromStdString(server.Base());
    settings.Contact = QStringLiteral("me@example.org");
    settings.AllowLoopbackHttp = true;
    settings.ConnectTimeoutMs = 3000;
    settings.ResponseTimeoutMs = 3000;
    return settings;
}

loopback::TReply Json(const std::string& body) {
    loopback::TReply reply;
    reply.Body = body;
    reply.Headers = {"Content-Type: application/json"};
    return reply;
}

}  // namespace

// Two layers are checked together. BuildSearchQuery puts each value in quotes and escapes it with
// backslashes, then UrlEncode makes the whole query fit for a URL. An empty or blank album adds no
// release clause.
TEST(AutoTagQuery, IsBuiltEscapedAndEncoded) {
    struct TCase {
        const char* Artist;
        const char* Title;
        const char* Album;
        const char* Encoded;
    };
    // AC"DC shows both layers: the query holds artist:"AC\"DC", where the added backslash becomes
    // %5C and the quote %22, giving AC%5C%22DC. Blanks turn into '+', and letters outside ASCII
    // are encoded by their UTF-8 bytes, so "ü" gives %C3%BC.
    const TCase cases[] = {
        {"A", "B", "", "artist%3A%22A%22+AND+recording%3A%22B%22"},
        {"A", "B", "   ", "artist%3A%22A%22+AND+recording%3A%22B%22"},
        {"A", "B", "C", "artist%3A%22A%22+AND+recording%3A%22B%22+AND+release%3A%22C%22"},
        // Quotes and the query syntax's operators stay inside the value.
        {"AC\"DC", "x:y", "", "artist%3A%22AC%5C%22DC%22+AND+recording%3A%22x%5C%3Ay%22"},
        // "&" and "#" cannot end the URL's parameter or start a fragment.
        {"R&B #1", "a\\b", "", "artist%3A%22R%5C%26B+%231%22+AND+recording%3A%22a%5C%5Cb%22"},
        {"Ärzte", "ü", "", "artist%3A%22%C3%84rzte%22+AND+recording%3A%22%C3%BC%22"},
    };
    for (const TCase& c : cases) {
        const QString query = TAutoTagService::BuildSearchQuery(QString::fromUtf8(c.Artist), QString::fromUtf8(c.Title),
                                                                QString::fromUtf8(c.Album));
        EXPECT_EQ(TAutoTagService::UrlEncode(query).toStdString(), c.Encoded) << c.Artist;
    }
    // This set of unencoded characters is not that of QUrl::toPercentEncoding, which by default
    // leaves '~' alone and encodes '!', '$' and '@'. Swapping it in would change the requests.
    EXPECT_EQ(TAutoTagService::UrlEncode(QStringLiteral("!$'()*-.@_~/")).toStdString(), "!$'()*-.@_%7E%2F");
}

TEST(AutoTagQuery, ReleaseIdentifiersAreChecked) {
    EXPECT_TRUE(TAutoTagService::IsValidReleaseId(QString::fromLatin1(kReleaseId)));
    EXPECT_TRUE(TAutoTagService::IsValidReleaseId(QStringLiteral("0B6B4BA0-D36F-47BD-B4EA-6A5B91842D29")));
    // Each entry breaks one rule: no content, path steps, a query appended, one character too few,
    // a slash for a hyphen. The trailing newline is there because '$' in a regular expression can
    // match just before it.
    for (const char* bad : {"", "x", "../../admin", "0b6b4ba0-d36f-47bd-b4ea-6a5b91842d29?inc=x",
                            "0b6b4ba0-d36f-47bd-b4ea-6a5b91842d2", "0b6b4ba0/d36f-47bd-b4ea-6a5b91842d29",
                            "0b6b4ba0-d36f-47bd-b4ea-6a5b91842d29\n"})
        EXPECT_FALSE(TAutoTagService::IsValidReleaseId(QString::fromLatin1(bad))) << bad;
}

TEST(AutoTagQuery, UserAgentNamesTheContact) {
    const QString agent = AutoTagUserAgentFor(QStringLiteral("me@example.org"));
    EXPECT_TRUE(agent.startsWith(QStringLiteral("Lumivex/1.0 ("))) << agent.toStdString();
    EXPECT_TRUE(agent.endsWith(QStringLiteral("; contact: me@example.org)"))) << agent.toStdString();
    // Without a contact the default one is named, so the header still tells whom to reach.
    EXPECT_TRUE(AutoTagUserAgentFor(QString()).endsWith(QStringLiteral("; contact: ") + DefaultLookupContact() + u')'));
}

TEST(AutoTagService, SendsTheExactRequestsAndReadsTheAnswers) {
    App();
    loopback::TServer server([](const loopback::TRequest& request) {
        // As the service does: a release has its artist credits only when asked for them.
        if (request.Target().rfind("/ws/2/release/", 0) == 0)
            return Json(request.Target().find("inc=artist-credits") != std::string::npos
                            ? R"({"id":"r","date":"2004-03-01","artist-credit":[{"artist":{"name":"Album Artist"}}]})"
                            : R"({"id":"r","date":"2004-03-01"})");
        return Json(kTwoRecordings);
    });
    TAutoTagService service(SettingsFor(server));
    // The blank album leaves the release clause out, as the request line checked below shows.
    const TAutoTagResult result = service.SearchRecording(QStringLiteral("A"), QStringLiteral("B"), QStringLiteral(" "));
    EXPECT_TRUE(service.LastError().isEmpty()) << service.LastError().toStdString();
    ASSERT_EQ(result.Candidates.size(), 2);
    // Of the two releases in the answer the first one supplies the identifier and the album title.
    EXPECT_EQ(result.Candidates[0],
              (TMBReleaseCandidate{"rec-1", kReleaseId, "B", "A", "First Album", QString(), 100}));
    // The textual score "87" is read as a number. Without releases the identifier and album stay
    // empty, and the artist falls back to the nested artist name because the credit has none of
    // its own.
    EXPECT_EQ(result.Candidates[1], (TMBReleaseCandidate{"rec-2", QString(), "B (live)", "A & Friends", QString(), QString(), 87}));

    QString albumArtist, year;
    // The handler sends the artist credits only if the request asks for them, so the album artist
    // also proves that the inc parameter was sent. The year is the front part of "2004-03-01".
    ASSERT_TRUE(service.GetReleaseDetails(QString::fromLatin1(kReleaseId), albumArtist, year));
    EXPECT_EQ(albumArtist, QStringLiteral("Album Artist"));
    EXPECT_EQ(year, QStringLiteral("2004"));

    const auto requests = server.Requests();
    // An ASSERT, because the lines below index into the list.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Line(),
              "GET /ws/2/recording/?fmt=json&limit=25&query=artist%3A%22A%22+AND+recording%3A%22B%22 HTTP/1.1");
    EXPECT_EQ(requests[1].Line(), std::string("GET /ws/2/release/") + kReleaseId + "?fmt=json&inc=artist-credits HTTP/1.1");
    for (const auto& request : requests) {
        EXPECT_EQ(request.Header("Accept"), "application/json");
        EXPECT_EQ(request.Header("User-Agent"), service.UserAgent().toStdString());
        // The port belongs in the header, since the server does not listen on HTTP's default port.
        EXPECT_EQ(request.Header("Host"), "127.0.0.1:" + std::to_string(server.Port()));
    }
    EXPECT_TRUE(service.UserAgent().endsWith(QStringLiteral("contact: me@example.org)")));
}

TEST(AutoTagService, ReleaseDatesAndBadIdentifiers) {
    App();
    std::string date = "200";
    loopback::TServer server([&](const loopback::TRequest&) {
        return Json(R"({"date":")" + date + R"(","artist-credit":[]})");
    });
    TAutoTagService service(SettingsFor(server));
    // Filled beforehand to show that a successful call overwrites both outputs even when the
    // answer has nothing for them. Otherwise values of an earlier release could remain.
    QString albumArtist = QStringLiteral("x"), year = QStringLiteral("y");
    ASSERT_TRUE(service.GetReleaseDetails(QString::fromLatin1(kReleaseId), albumArtist, year));
    EXPECT_TRUE(albumArtist.isEmpty());
    EXPECT_TRUE(year.isEmpty());  // three characters give no year

    // An identifier from an answer that is no UUID never reaches a URL.
    EXPECT_FALSE(service.GetReleaseDetails(QStringLiteral("../recording/x"), albumArtist, year));
    // A malformed identifier and a blank one get different texts, so a caller can tell bad data
    // from no data.
    EXPECT_EQ(service.LastError(), QStringLiteral("Invalid release identifier"));
    EXPECT_FALSE(service.GetReleaseDetails(QStringLiteral("  "), albumArtist, year));
    EXPECT_EQ(service.LastError(), QStringLiteral("ReleaseId is empty"));
    // Only the first call reached the server; the two bad identifiers were turned down before any
    // request.
    EXPECT_EQ(server.Requests().size(), 1u);
}

// Each row gives one server reply and the error text expected from a search. An empty text means
// that the search succeeded without finding anything, while nullptr asks for some text without
// fixing its wording.
TEST(AutoTagService, FailuresBecomeErrorTexts) {
    App();
    struct TCase {
        const char* Name;
        loopback::TReply Reply;
        const char* Error;  // nullptr: any non-empty text
    };
    loopback::TReply unavailable;
    unavailable.Status = 503;
    unavailable.Reason = "Service Unavailable";
    unavailable.Body = "<html>busy</html>";
    loopback::TReply stalled;
    // Far above the 600 ms response time-out set below, so the client gives up long before the
    // server answers.
    stalled.StallMs = 5000;
    // An answer without a "recordings" member counts as no hits, even if it carries an "error"
    // member. JSON that parses but is no object at the top gets the same text as JSON that does
    // not parse.
    const TCase cases[] = {
        {"503", unavailable, "HTTP 503: Service Unavailable"},
        {"invalid JSON", Json("{\"recordings\": ["), "Invalid JSON response"},
        {"JSON array", Json("[1,2]"), "Invalid JSON response"},
        {"empty results", Json(R"({"recordings":[],"count":0})"), ""},
        {"no recordings member", Json(R"({"error":"none"})"), ""},
        {"stalled server", stalled, nullptr},
    };
    for (const TCase& c : cases) {
        // Server and service are new for each row, so the request count and the error text cannot
        // carry over. The spacing between requests does carry over, which is why the time limit
        // below includes it.
        loopback::TServer server([&](const loopback::TRequest&) { return c.Reply; });
        TLookupSettings settings = SettingsFor(server);
        settings.ResponseTimeoutMs = 600;
        TAutoTagService service(settings);
        const auto start = std::chrono::steady_clock::now();
        const TAutoTagResult result = service.SearchRecording(QStringLiteral("A"), QStringLiteral("B"), QString());
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(result.Candidates.isEmpty()) << c.Name;
        // The null check has to come first, as the comparison would otherwise build a string from
        // a null pointer.
        if (c.Error)
            EXPECT_EQ(service.LastError().toStdString(), c.Error) << c.Name;
        else
            EXPECT_FALSE(service.LastError().isEmpty()) << c.Name;
        // The wait for the spacing comes first; the stall ends at the time-out.
        EXPECT_LT(took, std::chrono::milliseconds(kAutoTagMinIntervalMs + 2500)) << c.Name;
        // Exactly one request per search: neither the 503 nor the time-out leads to a retry.
        EXPECT_EQ(server.Requests().size(), 1u) << c.Name;
    }
}

TEST(AutoTagService, AnswerOverTheSizeCapIsRefused) {
    App();
    // A search answer longer than any the service gives (8 MiB), endless in effect.
    const std::string huge = R"({"recordings":[)" + std::string(9 * 1024 * 1024, ' ') + "]}";
    // The blanks between the brackets are valid JSON, so without the size cap this body would
    // parse as an empty result with no error. The refusal can therefore only come from its length.
    loopback::TServer server([&](const loopback::TRequest&) { return Json(huge); });
    TAutoTagService service(SettingsFor(server));
    EXPECT_TRUE(service.SearchRecording(QStringLiteral("A"), QStringLiteral("B"), QString()).Candidates.isEmpty());
    // The text names the host alone, without scheme or port.
    EXPECT_EQ(service.LastError(), QStringLiteral("The answer of 127.0.0.1 is too large."));
}

// The time of the last request has to outlive a single service object. The first gap lies within
// one service, the second between two services, the first of which is already destroyed.
TEST(AutoTagService, RequestsAreSpacedAcrossServices) {
    App();
    loopback::TServer server([](const loopback::TRequest&) { return Json(R"({"recordings":[]})"); });
    {
        TAutoTagService first(SettingsFor(server));
        first.SearchRecording(QStringLiteral("A"), QStringLiteral("B"), QString());
        first.SearchRecording(QStringLiteral("C"), QStringLiteral("D"), QString());
    }
    // A new command's service waits for the last request of the one before.
    TAutoTagService second(SettingsFor(server));
    second.SearchRecording(QStringLiteral("E"), QStringLiteral("F"), QString());
    // Arrival times are taken by the server, so the check covers what goes over the wire and not
    // what the client believes it sent.
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    for (std::size_t i = 1; i < requests.size(); ++i)
        EXPECT_GE(requests[i].Arrived - requests[i - 1].Arrived, std::chrono::milliseconds(kAutoTagMinIntervalMs)) << i;
}

TEST(AutoTagService, CancelEndsTheWaitAndTheRequest) {
    App();
    loopback::TServer server([](const loopback::TRequest&) {
        loopback::TReply stalled;
        // Longer than any limit in this test, and the response time-out of 30 s is longer still.
        // Only the cancel can end the search in time.
        stalled.StallMs = 20000;
        return stalled;
    });
    TLookupSettings settings = SettingsFor(server);
    settings.ResponseTimeoutMs = 30000;
    TAutoTagService service(settings);
    // Cancelled 300 ms into the stall: over at once, not at the time-out.
    auto cancelAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAutoTagMinIntervalMs + 300);
    // The check captures cancelAt by reference, so the assignment further down moves the moment of
    // cancelling for the same service. The first moment allows for a full spacing wait left over
    // from an earlier test, so that the request is on its way when the cancel comes.
    service.SetCancelCheck([&] { return std::chrono::steady_clock::now() >= cancelAt; });
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(service.SearchRecording(QStringLiteral("A"), QStringLiteral("B"), QString()).Candidates.isEmpty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kAutoTagMinIntervalMs + 1500));
    EXPECT_TRUE(service.WasCancelled());
    // A cancel also leaves an error text; WasCancelled tells it apart from a failure.
    EXPECT_FALSE(service.LastError().isEmpty());
    EXPECT_EQ(server.Requests().size(), 1u);

    // A cancel during the spacing sends nothing.
    cancelAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    start = std::chrono::steady_clock::now();
    QString albumArtist, year;
    EXPECT_FALSE(service.GetReleaseDetails(QString::fromLatin1(kReleaseId), albumArtist, year));
    // Asked again because the second call has its own outcome: it was stopped while waiting,
    // before there was a reply to abandon.
    EXPECT_TRUE(service.WasCancelled());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kAutoTagMinIntervalMs));
    EXPECT_EQ(server.Requests().size(), 1u);
}

// IsUrlAllowed judges a single address and IsRedirectAllowed a step from one address to the next.
// The last argument admits plain HTTP, and then for loopback hosts only.
TEST(AutoTagService, RedirectsNeverStepDown) {
    EXPECT_TRUE(IsRedirectAllowed(QUrl("https://a.org/x"), QUrl("https://b.org/y"), false));
    EXPECT_FALSE(IsRedirectAllowed(QUrl("https://a.org/x"), QUrl("http://a.org/x"), false));
    // Refused although the flag is set: a chain that began with HTTPS may not continue on plain
    // HTTP, not even on the loopback.
    EXPECT_FALSE(IsRedirectAllowed(QUrl("https://a.org/x"), QUrl("http://127.0.0.1/x"), true));
    EXPECT_FALSE(IsRedirectAllowed(QUrl("https://a.org/x"), QUrl("ftp://a.org/x"), false));
    // Both ends are loopback hosts, so the step is allowed although the names differ.
    EXPECT_TRUE(IsRedirectAllowed(QUrl("http://127.0.0.1:5/x"), QUrl("http://localhost:5/y"), true));
    EXPECT_FALSE(IsRedirectAllowed(QUrl("http://127.0.0.1:5/x"), QUrl("http://example.org/y"), true));
    EXPECT_FALSE(IsUrlAllowed(QUrl("http://musicbrainz.org/ws/2/"), true));
    EXPECT_FALSE(IsUrlAllowed(QUrl("http://127.0.0.1/"), false));
    // The IPv6 loopback counts as well, written in brackets as URLs require.
    EXPECT_TRUE(IsUrlAllowed(QUrl("http://[::1]:80/"), true));

    App();
    loopback::TServer server([](const loopback::TRequest& request) {
        loopback::TReply reply;
        // Checked first, so that the redirected request gets an answer and not another redirect. A
        // search for "A" is sent to /moved and finds one recording there. A search whose artist is
        // "second" carries that word in its URL and is sent to the other host.
        if (request.Target().find("/moved") != std::string::npos) return Json(R"({"recordings":[{"id":"r","title":"T"}]})");
        reply.Status = 302;
        reply.Reason = "Found";
        // First to the same loopback server (allowed), then off it over plain HTTP.
        reply.Headers = {request.Target().find("/ws/2/recording/") == 0 && request.Target().find("second") == std::string::npos
                             ? "Location: /moved"
                             : "Location: http://example.invalid/ws/2/"};
        return reply;
    });
    TAutoTagService service(SettingsFor(server));
    EXPECT_EQ(service.SearchRecording(QStringLiteral("A"), QStringLiteral("B"), QString()).Candidates.size(), 1);
    EXPECT_TRUE(service.SearchRecording(QStringLiteral("second"), QStringLiteral("B"), QString()).Candidates.isEmpty());
    // The ".invalid" domain is reserved and never resolves, so a client that followed the redirect
    // would fail too. The exact start of the text shows that the redirect itself was refused.
    EXPECT_TRUE(service.LastError().startsWith(QStringLiteral("Refused a redirect to http://example.invalid")))
        << service.LastError().toStdString();

    // Plain HTTP off the loopback is refused before anything is sent.
    TLookupSettings remote;
    remote.BaseAddress = QStringLiteral("http://musicbrainz.org");
    // Set on purpose: the flag must not open plain HTTP to hosts outside the loopback.
    remote.AllowLoopbackHttp = true;
    TAutoTagService refused(remote);
    EXPECT_TRUE(refused.SearchRecording(QStringLiteral("A"), QStringLiteral("B"), QString()).Candidates.isEmpty());
    EXPECT_TRUE(refused.LastError().startsWith(QStringLiteral("Refused to fetch"))) << refused.LastError().toStdString();
}
