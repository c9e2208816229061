/*
 * Asks the maker's site whether a newer version exists, and downloads the installer together with
 * a detached signature. The check fetches a version page and a changes page under one shared time
 * budget, then compares the numbers with the running version and composes the message to show. The
 * download streams into a temporary file, fetches the signature and verifies it against the
 * configured public key; only then is the file kept and its name handed to the caller. Addresses,
 * time limits and the key come from one settings record, filled with defaults that an ini file can
 * override.
 */
#include "app/core/UpdateCheck.h"

#include "app/core/HttpClient.h"
#include "app/core/IniFile.h"
#include "app/core/MakerInfo.h"
#include "app/core/Translation.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QUrl>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

namespace {
const QString kUpdate = QStringLiteral("Update");
const QByteArray kUserAgent = "Mozilla/4.0 (compatible; MyApp)";
// The maker's installer-signing key (Ed25519).
const QString kBuiltInPublicKey = QStringLiteral("MCowBQYDK2VwAyEAMAIdJAzOFWQF5M0k7xc3nN9oiPt3RVskQI2/mBEBWPM=");

constexpr qint64 kMaxPageBytes = 1024 * 1024;
constexpr qint64 kMaxSignatureBytes = 16 * 1024;
// The first factor is 64-bit because the product, 2147483648, is one more than a 32-bit int can
// hold.
constexpr qint64 kMaxInstallerBytes = qint64(2) * 1024 * 1024 * 1024;

// Holds what all requests share. Size limits, total time, sink and callbacks differ by request and
// are set by the callers.
THttpOptions BaseOptions(const TUpdateSettings& settings) {
    THttpOptions options;
    options.UserAgent = kUserAgent;
    options.ConnectTimeoutMs = settings.ConnectTimeoutMs;
    options.ResponseTimeoutMs = settings.ResponseTimeoutMs;
    options.AllowLoopbackHttp = settings.AllowLoopbackHttp;
    return options;
}

// A page's text as lines (UTF-8, CR LF or LF).
QStringList PageLines(const QByteArray& body) {
    QString text = QString::fromUtf8(body);
    // A byte-order mark left in place would stop the version line from matching its digits-only
    // pattern.
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
    QStringList lines = text.split(u'\n');
    for (QString& line : lines)
        if (line.endsWith(u'\r')) line.chop(1);
    return lines;
}

// Lets std::unique_ptr free the OpenSSL object, so the early returns of VerifyFileSignature need
// no cleanup of their own.
struct TPkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct TMdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
}  // namespace

TUpdateSettings DefaultUpdateSettings() {
    TUpdateSettings settings;
    QUrl site(MakerWebsite());
    // The host stays that of MakerWebsite; the scheme becomes https and the path is dropped,
    // because UpdateDocumentUrl appends paths that start at the root.
    site.setScheme(QStringLiteral("https"));
    site.setPath(QString());
    settings.BaseAddress = site.toString(QUrl::StripTrailingSlash);
    settings.PublicKey = kBuiltInPublicKey;
    return settings;
}

// The defaults are filled in first and passed as fallbacks, so a key missing from the ini file
// leaves its default in force. Plain HTTP to loopback is off unless its entry is a number other
// than 0.
TUpdateSettings ReadUpdateSettings(const TIniFile& ini) {
    TUpdateSettings settings = DefaultUpdateSettings();
    settings.BaseAddress = ini.ReadString(kUpdate, QStringLiteral("Address"), settings.BaseAddress);
    settings.PublicKey = ini.ReadString(kUpdate, QStringLiteral("PublicKey"), settings.PublicKey);
    settings.ConnectTimeoutMs = ini.ReadInteger(kUpdate, QStringLiteral("ConnectTimeoutMs"), settings.ConnectTimeoutMs);
    settings.ResponseTimeoutMs = ini.ReadInteger(kUpdate, QStringLiteral("ResponseTimeoutMs"), settings.ResponseTimeoutMs);
    settings.CheckTotalTimeoutMs =
        ini.ReadInteger(kUpdate, QStringLiteral("CheckTotalTimeoutMs"), settings.CheckTotalTimeoutMs);
    settings.DownloadResponseTimeoutMs =
        ini.ReadInteger(kUpdate, QStringLiteral("DownloadResponseTimeoutMs"), settings.DownloadResponseTimeoutMs);
    settings.AllowLoopbackHttp = ini.ReadInteger(kUpdate, QStringLiteral("AllowLoopbackHttp"), 0) != 0;
    return settings;
}

// The paths passed in begin with a slash, so those at the end of the base are removed to leave
// exactly one between the two.
QString UpdateDocumentUrl(const TUpdateSettings& settings, const QString& path) {
    QString base = settings.BaseAddress;
    while (base.endsWith(u'/')) base.chop(1);
    return base + path;
}

// Reads "latest/required": "52/40" gives 52 and 40. A second slash ends up in the right-hand part
// and fails the pattern. The outputs are untouched on failure.
bool ParseVersionLine(const QString& line, int& latest, int& required) {
    // Nine digits at most keep toInt within range, as 999999999 is below the largest 32-bit int.
    static const QRegularExpression number(QStringLiteral("^\\s*[0-9]{1,9}\\s*$"));
    const qsizetype slash = line.indexOf(u'/');
    if (slash < 0) return false;
    const QString before = line.left(slash), after = line.mid(slash + 1);
    if (!number.match(before).hasMatch() || !number.match(after).hasMatch()) return false;
    latest = before.trimmed().toInt();
    required = after.trimmed().toInt();
    return true;
}

// The last digit is the minor number: 52 gives "5.2" and 123 gives "12.3".
QString VersionText(int version) { return QStringLiteral("%1.%2").arg(version / 10).arg(version % 10); }

// Both messages name the latest version; the required number only decides which of the two is
// used.
QString NewVersionMessageFor(int latest, bool required, const QStringList& changes) {
    QString message;
    if (required) {
        message = TranslateFormat(QStringLiteral("This version of the software is out of date. You must download the "
                                                 "current version %s to continue using the software."),
                                  {VersionText(latest)});
        message += QStringLiteral("\r\n\r\nWhat's new:\r\n");
    } else {
        message = TranslateFormat(QStringLiteral("The new version %s is available"), {VersionText(latest)});
        message += QStringLiteral("\r\n\r\n") + TranslateText(QStringLiteral("What's new:")) + QStringLiteral("\r\n");
    }
    for (const QString& change : changes) message += change + QStringLiteral("\r\n");
    return message;
}

// False means either a failed check or no newer version. The two differ in info: after a failure
// it is blank, otherwise VersionText and Changes are filled in.
bool CheckForNewVersion(const TUpdateSettings& settings, TNewVersionInfo& info) {
    info = {};
    QNetworkAccessManager http;
    THttpOptions options = BaseOptions(settings);
    options.MaxBytes = kMaxPageBytes;
    options.TotalTimeoutMs = settings.CheckTotalTimeoutMs;
    const auto elapsed = std::chrono::steady_clock::now();
    const THttpResult version =
        HttpGet(http, QUrl(UpdateDocumentUrl(settings, QStringLiteral("/download/version/Corvanel-version.html"))), options);
    if (!version.Answered || version.Status != 200) return false;
    // Both pages share the one budget.
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - elapsed);
    // With a budget of 10000 ms and 3500 ms spent, the second request gets 6500 ms. A used-up
    // budget fails here instead of passing on a zero or negative limit. A setting of 0 or less
    // skips the sum and goes to both requests as it is.
    if (settings.CheckTotalTimeoutMs > 0) {
        options.TotalTimeoutMs = settings.CheckTotalTimeoutMs - static_cast<int>(spent.count());
        if (options.TotalTimeoutMs <= 0) return false;
    }
    const THttpResult changesPage =
        HttpGet(http, QUrl(UpdateDocumentUrl(settings, QStringLiteral("/download/version/Corvanel-changes.html"))), options);
    if (!changesPage.Answered || changesPage.Status != 200) return false;

    int latest = 0, required = 0;
    if (!ParseVersionLine(PageLines(version.Body).value(0), latest, required)) return false;
    QStringList changes = PageLines(changesPage.Body);
    // Blank lines go, including the one split yields after a final line break.
    changes.removeIf([](const QString& line) { return line.isEmpty(); });

    info.VersionText = VersionText(latest);
    info.Changes = changes;
    // Tested before the latest number, because a running version below the required one is usually
    // below the latest too, and the milder message would then hide that the update is mandatory.
    if (required > kRunningVersion) {
        info.UpdateRequired = true;
        info.NewVersionMessage = NewVersionMessageFor(latest, true, changes);
        return true;
    }
    if (latest > kRunningVersion) {
        info.NewVersionMessage = NewVersionMessageFor(latest, false, changes);
        return true;
    }
    return false;
}

// The key is decoded and its kind checked before the file is opened. Each failure sets error;
// success leaves it as it was.
bool VerifyFileSignature(const QString& fileName, const QByteArray& signature, const QString& publicKeyBase64,
                         QString& error) {
    const QByteArray der = QByteArray::fromBase64(publicKeyBase64.trimmed().toLatin1());
    // d2i_PUBKEY moves the pointer it is given past the bytes it reads, so it gets a separate one.
    const auto* p = reinterpret_cast<const unsigned char*>(der.constData());
    const std::unique_ptr<EVP_PKEY, TPkeyFree> key(d2i_PUBKEY(nullptr, &p, der.size()));
    if (!key) {
        error = QStringLiteral("The update key is not a valid public key.");
        return false;
    }
    const int type = EVP_PKEY_get_base_id(key.get());
    if (type != EVP_PKEY_ED25519 && type != EVP_PKEY_RSA) {
        error = QStringLiteral("The update key is of an unsupported kind.");
        return false;
    }
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return false;
    }
    const qint64 size = file.size();
    // EVP_DigestVerify needs the whole message in one piece, so the file is mapped rather than
    // read into memory. The mapping must last until that call is done, which it does because file
    // lives to the end of the function.
    const uchar* bytes = size > 0 ? file.map(0, size) : nullptr;
    // An empty file is not mapped; verification then gets the address of this byte with length 0
    // instead of a null pointer.
    static const unsigned char empty = 0;
    if (size > 0 && !bytes) {
        error = file.errorString();
        return false;
    }
    const std::unique_ptr<EVP_MD_CTX, TMdCtxFree> ctx(EVP_MD_CTX_new());
    // Ed25519 hashes internally and OpenSSL requires a null digest for it; RSA signatures are
    // checked over SHA-256.
    const EVP_MD* digest = type == EVP_PKEY_ED25519 ? nullptr : EVP_sha256();
    // Compared with 1 because OpenSSL can also return negative values on errors, which a plain
    // truth test would take for success.
    const bool ok = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, digest, nullptr, key.get()) == 1 &&
                    EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                                     static_cast<size_t>(signature.size()), bytes ? bytes : &empty,
                                     static_cast<size_t>(size)) == 1;
    if (!ok) error = QStringLiteral("The installer's signature is not valid: it was not made with the maker's key.");
    return ok;
}

// Ends in one of three ways: Ok with FileName, Cancelled without an error text, or Error set.
// Until auto-removal is switched off near the end, each return deletes the temporary file.
TDownloadOutcome DownloadInstaller(const TUpdateSettings& settings, const TDownloadCallbacks& callbacks) {
    TDownloadOutcome outcome;
    QNetworkAccessManager http;
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/qel_update-XXXXXX.exe"));
    if (!file.open()) {
        outcome.Error = file.errorString();
        return outcome;
    }
    THttpOptions options = BaseOptions(settings);
    options.ResponseTimeoutMs = settings.DownloadResponseTimeoutMs;
    options.MaxBytes = kMaxInstallerBytes;
    options.ProcessUserInput = true;
    options.Sink = &file;
    options.Progress = callbacks.Progress;
    options.Cancelled = callbacks.Cancelled;
    const THttpResult installer = HttpGet(http, QUrl(UpdateDocumentUrl(settings, QStringLiteral("/download/Corvanel.exe"))), options);
    outcome.Cancelled = installer.Cancelled;
    // Cancelling is looked at before the status, so a user's stop is not reported as a failed
    // download.
    if (installer.Cancelled) return outcome;
    if (!installer.Answered || installer.Status != 200) {
        outcome.Error = installer.Answered ? QStringLiteral("HTTP %1: %2").arg(installer.Status).arg(installer.Reason)
                                           : installer.Error;
        return outcome;
    }
    // VerifyFileSignature opens the file again by name, so bytes still buffered here must be
    // written out first or it would check a shortened file.
    if (!file.flush()) {
        outcome.Error = file.errorString();
        return outcome;
    }

    THttpOptions sigOptions = BaseOptions(settings);
    sigOptions.ResponseTimeoutMs = settings.DownloadResponseTimeoutMs;
    // There is no sink, so the signature arrives in Body, and no progress callback, so the
    // reported progress covers the installer alone.
    sigOptions.MaxBytes = kMaxSignatureBytes;
    sigOptions.ProcessUserInput = true;
    sigOptions.Cancelled = callbacks.Cancelled;
    const THttpResult signature =
        HttpGet(http, QUrl(UpdateDocumentUrl(settings, QStringLiteral("/download/Corvanel.exe.sig"))), sigOptions);
    outcome.Cancelled = signature.Cancelled;
    if (signature.Cancelled) return outcome;
    if (!signature.Answered || signature.Status != 200) {
        outcome.Error = QStringLiteral("The installer's signature could not be fetched: ") +
                        (signature.Answered ? QStringLiteral("HTTP %1: %2").arg(signature.Status).arg(signature.Reason)
                                            : signature.Error);
        return outcome;
    }
    if (!VerifyFileSignature(file.fileName(), signature.Body, settings.PublicKey, outcome.Error)) return outcome;
    // Reached only after the signature has matched. From here on the file outlives this function,
    // and removing it is up to the caller.
    file.setAutoRemove(false);
    outcome.FileName = file.fileName();
    file.close();
    outcome.Ok = true;
    return outcome;
}
