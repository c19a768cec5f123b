/*
 * Loads or makes an Ed25519 key pair kept as a PEM file, signs texts with it and checks such
 * signatures through libcrypto. loadOrCreate() obtains the private key and hands it to the
 * constructor, which works out the public PEM and the fingerprint once, so later calls only return
 * stored bytes. Each libcrypto handle sits in a unique_ptr with a matching deleter, so early
 * returns release it. Verifying needs only a public PEM and no WeighingKey.
 */
#include "journal/WeighingKey.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace kelvarin {

namespace {

struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// The pointer leads into the BIO's own memory, so the bytes are copied out before the BIO is
// freed.
QByteArray bioBytes(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? QByteArray(data, qsizetype(size)) : QByteArray();
}

PkeyPtr readPrivateKey(const QByteArray& pem) {
    // The BIO reads straight from the array without copying it, so `pem` must outlive it.
    BioPtr bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
    if (!bio)
        return nullptr;
    return PkeyPtr(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

} // namespace

// Defined here to keep OpenSSL types out of the header. The destructor is defined below for the
// same reason: unique_ptr needs the complete type to delete it.
struct WeighingKey::Pkey {
    PkeyPtr key;
};

// A failure in libcrypto does not stop construction; it leaves the public PEM or the fingerprint
// empty.
WeighingKey::WeighingKey(std::unique_ptr<Pkey> key) : key_(std::move(key)) {
    BioPtr pem(BIO_new(BIO_s_mem()));
    if (pem && PEM_write_bio_PUBKEY(pem.get(), key_->key.get()) == 1)
        publicPem_ = bioBytes(pem.get());
    unsigned char* der = nullptr;
    // Given a null pointer, i2d_PUBKEY allocates the buffer itself, and it has to be released with
    // OPENSSL_free.
    const int size = i2d_PUBKEY(key_->key.get(), &der);
    if (size > 0) {
        fingerprint_ =
            QCryptographicHash::hash(QByteArray(reinterpret_cast<const char*>(der), size),
                                     QCryptographicHash::Sha256)
                .toHex();
        OPENSSL_free(der);
    }
}

WeighingKey::~WeighingKey() = default;

WeighingKey::Loaded WeighingKey::loadOrCreate(const QString& path) {
    Loaded loaded;
    QFile file(path);
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly)) {
            loaded.error =
                QStringLiteral("Cannot read the key file %1: %2").arg(path, file.errorString());
            return loaded;
        }
        PkeyPtr key = readPrivateKey(file.readAll());
        // A PEM of another key type, such as RSA, parses well enough, so the type is checked
        // separately.
        if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
            loaded.error =
                QStringLiteral("The key file %1 holds no Ed25519 private key (PEM)").arg(path);
            return loaded;
        }
        // Uses new because the constructor is private and make_shared could not call it.
        loaded.key.reset(new WeighingKey(std::make_unique<Pkey>(Pkey{std::move(key)})));
        return loaded;
    }
    PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    BioPtr pem(BIO_new(BIO_s_mem()));
    // No cipher or passphrase is given, so the PEM holds the key in plain form and the file mode
    // set below matters.
    if (!key || !pem ||
        PEM_write_bio_PrivateKey(pem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) !=
            1) {
        loaded.error = QStringLiteral("Cannot make a key for %1").arg(path);
        return loaded;
    }
    // Made for the owner alone from the first byte; an existing file is never overwritten.
    const QByteArray bytes = bioBytes(pem.get());
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(bytes) != bytes.size() || !file.flush()) {
        loaded.error =
            QStringLiteral("Cannot write the key file %1: %2").arg(path, file.errorString());
        file.close();
        file.remove();
        return loaded;
    }
    file.close();
    loaded.key.reset(new WeighingKey(std::make_unique<Pkey>(Pkey{std::move(key)})));
    loaded.created = true;
    return loaded;
}

QByteArray WeighingKey::sign(const QByteArray& text) const {
    MdCtxPtr ctx(EVP_MD_CTX_new());
    // Ed25519 does its own hashing, so OpenSSL wants no digest named here; naming one makes the
    // call fail.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_->key.get()) != 1)
        return {};
    std::size_t size = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(text.constData());
    // The first call has no buffer and only reports the size needed, 64 bytes for Ed25519; the
    // second one signs. Ed25519 takes the whole text in one call, not in pieces.
    if (EVP_DigestSign(ctx.get(), nullptr, &size, data, std::size_t(text.size())) != 1)
        return {};
    QByteArray signature(qsizetype(size), '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size, data,
                       std::size_t(text.size())) != 1)
        return {};
    signature.resize(qsizetype(size));
    return signature;
}

bool verifyWeighingSignature(const QByteArray& publicPem, const QByteArray& text,
                             const QByteArray& signature, QString* error) {
    BioPtr bio(BIO_new_mem_buf(publicPem.constData(), int(publicPem.size())));
    // A BIO that could not be made ends up as a null key and is reported as an unreadable one.
    PkeyPtr key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
        if (error)
            *error = QStringLiteral("not an Ed25519 public key (PEM)");
        return false;
    }
    MdCtxPtr ctx(EVP_MD_CTX_new());
    // From here on false comes without a text, so `error` is set only for a key that cannot be
    // used.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // The result can be 0 for a mismatch or negative for a failure, so it is compared with 1 and
    // not taken as a truth value.
    return EVP_DigestVerify(ctx.get(),
                            reinterpret_cast<const unsigned char*>(signature.constData()),
                            std::size_t(signature.size()),
                            reinterpret_cast<const unsigned char*>(text.constData()),
                            std::size_t(text.size())) == 1;
}

QByteArray sha256OfFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Reads from the device in blocks, so a large file is not held in memory whole. An empty file
    // still yields a digest; an empty result means a failure.
    if (!hash.addData(&file))
        return {};
    return hash.result().toHex();
}

} // namespace kelvarin
