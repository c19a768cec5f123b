#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

namespace kelvarin {

// The station's Ed25519 key pair ([Weighing] KeyFile, PEM), through OpenSSL's libcrypto.
// Immutable once loaded; any thread may sign with it.
class WeighingKey {
public:
    struct Loaded {
        std::shared_ptr<const WeighingKey> key; // null when the file could not be used
        bool created = false;                   // the file was absent and is made now
        QString error;
    };
    // Reads the private key from `path`; when there is no file there, makes a new key and
    // writes it (mode 0600, the owner only). A file that is no Ed25519 private key is an
    // error: never replaced.
    static Loaded loadOrCreate(const QString& path);

    ~WeighingKey();
    WeighingKey(const WeighingKey&) = delete;
    WeighingKey& operator=(const WeighingKey&) = delete;

    // The 64-byte signature of `text`; empty when libcrypto failed.
    QByteArray sign(const QByteArray& text) const;
    // The public key as PEM ("-----BEGIN PUBLIC KEY-----" …).
    const QByteArray& publicKeyPem() const { return publicPem_; }
    // The SHA-256 of the public key's DER form (SubjectPublicKeyInfo), lower-case hex: what
    // `openssl pkey -pubin -outform DER | sha256sum` prints.
    const QByteArray& fingerprint() const { return fingerprint_; }

private:
    struct Pkey;
    explicit WeighingKey(std::unique_ptr<Pkey> key);
    std::unique_ptr<Pkey> key_;
    QByteArray publicPem_;
    QByteArray fingerprint_;
};

// Whether `signature` (raw, 64 bytes) is the signature of `text` by the Ed25519 public key
// in `publicPem`; false, with `error`, when the key cannot be read.
bool verifyWeighingSignature(const QByteArray& publicPem, const QByteArray& text,
                             const QByteArray& signature, QString* error = nullptr);

// The SHA-256 of a file's bytes, lower-case hex; empty when it cannot be read.
QByteArray sha256OfFile(const QString& path);

} // namespace kelvarin
