// The start-up check for a newer version on the maker's update server, and
// the installer's download with its detached signature.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

class TIniFile;

// The running version, counted in tenths (25 is 2.5).
constexpr int kRunningVersion = 25;

// Where and how the update is fetched; kept in set.ini, section [Update].
struct TUpdateSettings {
    // The update server's root; the three documents lie under /download/.
    QString BaseAddress;
    // The maker's public key for the installer's signature: base64 of its DER
    // SubjectPublicKeyInfo (Ed25519, or RSA with SHA-256).
    QString PublicKey;
    // The check must not hold up the start for long.
    int ConnectTimeoutMs = 4000;
    int ResponseTimeoutMs = 5000;
    int CheckTotalTimeoutMs = 8000;
    // The installer's download waits as long as data keeps coming; only a
    // server silent this long ends it (Abort ends it at any time).
    int DownloadResponseTimeoutMs = 60000;
    // Plain HTTP to a loopback address (a test server).
    bool AllowLoopbackHttp = false;
};
// The built-in settings: the maker's web site over HTTPS and the maker's key.
TUpdateSettings DefaultUpdateSettings();
TUpdateSettings ReadUpdateSettings(const TIniFile& ini);

// What the check found.
struct TNewVersionInfo {
    bool UpdateRequired = false;
    QString VersionText;  // "2.6"
    QStringList Changes;  // non-empty lines of the changes page
    QString NewVersionMessage;
};

// The first line of the version page, "latest/required"; false when it is
// not two decimal numbers around a slash.
bool ParseVersionLine(const QString& line, int& latest, int& required);
// 26 gives "2.6", 100 gives "10.0".
QString VersionText(int version);

// Asks the server; true when the new-version dialog must be shown. Any
// failure (network, format) gives false and no message.
bool CheckForNewVersion(const TUpdateSettings& settings, TNewVersionInfo& info);
// The message of the dialog for what the check found.
QString NewVersionMessageFor(int latest, bool required, const QStringList& changes);

// True when Signature is a valid signature of the file's bytes under the
// public key (base64 of DER); Error tells why not.
bool VerifyFileSignature(const QString& fileName, const QByteArray& signature, const QString& publicKeyBase64,
                         QString& error);

// One download of the installer: the bytes go into a new file with a unique
// name in the temporary folder; only a file whose signature verifies is kept.
struct TDownloadOutcome {
    bool Ok = false;
    bool Cancelled = false;
    QString FileName;  // the verified installer (Ok only)
    QString Error;
};
struct TDownloadCallbacks {
    std::function<void(qint64 received, qint64 total)> Progress;
    std::function<bool()> Cancelled;
};
TDownloadOutcome DownloadInstaller(const TUpdateSettings& settings, const TDownloadCallbacks& callbacks);

// The addresses of the three documents and the signature.
QString UpdateDocumentUrl(const TUpdateSettings& settings, const QString& path);
