// An Ed25519 key made for one test, to sign what a test server serves.
#pragma once

#include <QByteArray>
#include <QString>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace signing {

// Creates a fresh key pair in memory, hands out its public half as text for a verifier's settings,
// and signs byte arrays with the private half. The object owns the OpenSSL key from construction
// to destruction, and both methods only read it.
class TKey {
public:
    TKey() : FKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {}
    ~TKey() { EVP_PKEY_free(FKey); }
    // A copy would hold the same pointer and free the key twice.
    TKey(const TKey&) = delete;
    TKey& operator=(const TKey&) = delete;

    // Base64 of the DER SubjectPublicKeyInfo, as the update settings hold it.
    QString PublicKeyBase64() const {
        // With a null pointer i2d_PUBKEY allocates the buffer itself, so it is freed here once its
        // bytes are copied. A failed encoding gives an empty string.
        unsigned char* der = nullptr;
        const int size = i2d_PUBKEY(FKey, &der);
        const QByteArray bytes(reinterpret_cast<const char*>(der), size > 0 ? size : 0);
        OPENSSL_free(der);
        return QString::fromLatin1(bytes.toBase64());
    }

    QByteArray Sign(const QByteArray& data) const {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        size_t size = 0;
        QByteArray signature;
        // No digest is named because Ed25519 does its own hashing and signs the whole message in
        // one call. The first EVP_DigestSign, without a buffer, only asks for the size.
        if (EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, FKey) == 1 &&
            EVP_DigestSign(ctx, nullptr, &size, reinterpret_cast<const unsigned char*>(data.constData()),
                           static_cast<size_t>(data.size())) == 1) {
            signature.resize(static_cast<qsizetype>(size));
            if (EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &size,
                               reinterpret_cast<const unsigned char*>(data.constData()),
                               static_cast<size_t>(data.size())) != 1)
                signature.clear();
        }
        EVP_MD_CTX_free(ctx);
        return signature;
    }

private:
    EVP_PKEY* FKey;
};

}  // namespace signing
