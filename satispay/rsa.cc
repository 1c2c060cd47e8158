/*
 * Implements TRSA and TRSAPrivateKey on OpenSSL's EVP interface: PEM or DER input is parsed into
 * an EVP_PKEY owned by a unique_ptr with a matching free function, and signing and verifying run
 * through a digest context built for RS256, RS384 or RS512. Errors rely on the thread's OpenSSL
 * error queue. Key loading, Sign and Verify empty the queue before working, so the text
 * GetLastCryptoError appends describes the failing call rather than an older one. The probing
 * functions empty it afterwards. SecretBytes holds exported private key bytes and overwrites them
 * when they are released or replaced.
 */
#include "satispay/rsa.h"

#include <climits>
#include <memory>
#include <string_view>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "base/error.h"
#include "base/text.h"

namespace qvpa {
namespace {

constexpr std::string_view kCertificateHeader = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kRsaPublicKeyHeader = "-----BEGIN RSA PUBLIC KEY-----";

// The free function is a template argument, so each smart pointer below calls the matching OpenSSL
// release function and stores no deleter object.
template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free>>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using DecoderCtxPtr = std::unique_ptr<OSSL_DECODER_CTX, Deleter<OSSL_DECODER_CTX_free>>;

[[noreturn]] void Fail(std::u16string_view message) { throw EQVError(std::u16string(message)); }
[[noreturn]] void FailWithCryptoError(std::u16string_view message) {
  // GetLastCryptoError takes the oldest queued entry and empties the queue, so one call yields one
  // reason.
  throw EQVError(std::u16string(message) + TRSA::GetLastCryptoError());
}

// Compares raw bytes at offset zero. Leading whitespace or a byte order mark before the header
// means the text is not recognised, and it takes the other reading path.
bool StartsWith(std::span<const uint8_t> text, std::string_view header) {
  return text.size() >= header.size() &&
         std::string_view(reinterpret_cast<const char*>(text.data()), header.size()) == header;
}

// A read-only memory stream over the given bytes.
BioPtr MemoryStream(std::span<const uint8_t> bytes) {
  // An empty span may carry a null pointer, which the library reads as "use strlen".
  static const char kNothing[] = "";
  // Texts beyond the stream's int length are read as nothing (no key).
  const bool usable = !bytes.empty() && bytes.size() <= static_cast<std::size_t>(INT_MAX);
  // Empty or oversized input becomes a zero-length stream over a static empty string, so reading
  // simply finds no key.
  BioPtr bio(BIO_new_mem_buf(usable ? bytes.data() : static_cast<const void*>(kNothing),
                             usable ? static_cast<int>(bytes.size()) : 0));
  // BIO_new_mem_buf returns null only when it cannot allocate, so this is reported as out of
  // memory rather than as a key error.
  if (!bio) throw std::bad_alloc();
  return bio;
}

// Passphrase callback refusing every request: keys are read without a password and an
// encrypted key must fail instead of prompting on the terminal.
int NoPassphrase(char*, int, int, void*) { return -1; }

// Leaves an "expecting an rsa key" entry in the error queue for a key of another kind.
PkeyPtr RequireRsa(PkeyPtr key) {
  // A well-formed key of another type, such as an EC key, loads but is rejected here. The raised
  // reason is then what FailWithCryptoError reports.
  if (key && EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
    ERR_raise(ERR_LIB_EVP, EVP_R_EXPECTING_AN_RSA_KEY);
    key.reset();
  }
  return key;
}

PkeyPtr ReadPrivateKey(std::span<const uint8_t> pem) {
  BioPtr bio = MemoryStream(pem);
  // NoPassphrase makes an encrypted PEM fail to load instead of blocking on a terminal prompt.
  return RequireRsa(PkeyPtr(PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassphrase, nullptr)));
}

// A PKCS#1 "RSA PUBLIC KEY" block when the text starts with that header, otherwise a
// SubjectPublicKeyInfo block.
PkeyPtr ReadPublicKey(std::span<const uint8_t> pem) {
  BioPtr bio = MemoryStream(pem);
  // "-----BEGIN PUBLIC KEY-----" takes the SubjectPublicKeyInfo reader. "-----BEGIN RSA PUBLIC
  // KEY-----" falls through to the decoder, whose "type-specific" structure is the PKCS#1 layout.
  if (!StartsWith(pem, kRsaPublicKeyHeader)) {
    return RequireRsa(PkeyPtr(PEM_read_bio_PUBKEY(bio.get(), nullptr, NoPassphrase, nullptr)));
  }
  EVP_PKEY* key = nullptr;
  DecoderCtxPtr decoder(OSSL_DECODER_CTX_new_for_pkey(&key, "PEM", "type-specific", "RSA",
                                                      EVP_PKEY_PUBLIC_KEY, nullptr, nullptr));
  if (!decoder) return nullptr;
  if (OSSL_DECODER_from_bio(decoder.get(), bio.get()) != 1) {
    EVP_PKEY_free(key);
    return nullptr;
  }
  return PkeyPtr(key);
}

const EVP_MD* Digest(TRSAAlgorithm alg) {
  switch (alg) {
    case TRSAAlgorithm::RS256:
      return EVP_sha256();
    case TRSAAlgorithm::RS384:
      return EVP_sha384();
    case TRSAAlgorithm::RS512:
      return EVP_sha512();
  }
  // Reached only for a value outside the three enumerators, for example TRSAAlgorithm(3) cast from
  // a byte.
  Fail(u"[RSA] Unsupported signing algorithm!");
}

MdCtxPtr NewDigestContext() {
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx) FailWithCryptoError(u"[RSA] Unable to init context: ");
  return ctx;
}

// Digest-verifies with a loaded public key; true only for a valid signature.
bool VerifyWithKey(EVP_PKEY* key, std::span<const uint8_t> input, std::span<const uint8_t> signature,
                   TRSAAlgorithm alg) {
  const EVP_MD* md = Digest(alg);
  MdCtxPtr ctx = NewDigestContext();
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key) != 1) {
    FailWithCryptoError(u"[RSA] Unable to init context: ");
  }
  if (EVP_DigestVerifyUpdate(ctx.get(), input.data(), input.size()) != 1) {
    FailWithCryptoError(u"[RSA] Unable to update context with payload: ");
  }
  // EVP_DigestVerifyFinal gives 1 for a match, 0 for a mismatch and a negative value for other
  // failures; everything but 1 counts as invalid.
  const bool valid = EVP_DigestVerifyFinal(ctx.get(), signature.data(), signature.size()) == 1;
  ERR_clear_error();  // a mismatch leaves entries that must not show up in later messages
  return valid;
}

// The certificate's RSA public key, or the reason it has none.
PkeyPtr CertificateKey(std::span<const uint8_t> pem, std::u16string_view& failure) {
  // Both callers check this header before calling, so this throw only guards direct misuse.
  if (!StartsWith(pem, kCertificateHeader)) Fail(u"[CERT] No X509 certificate received");
  BioPtr bio = MemoryStream(pem);
  X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, NoPassphrase, nullptr));
  if (!cert) {
    // failure views a string literal, so it stays valid after the function returns.
    failure = u"[CERT] Failure by X509 certificate loading";
    return nullptr;
  }
  PkeyPtr key(X509_get_pubkey(cert.get()));
  if (!key) {
    failure = u"[CERT] Failure by public key extracting from X509 certificate";
    return nullptr;
  }
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
    failure = u"[CERT] Unsupported algorithm type in X509 public key (RSA expected)";
    return nullptr;
  }
  return key;
}

}  // namespace

void TRSA::LoadOpenSSL() {
  // The crypto library is linked into the program: nothing to load or look up. A build
  // that loads it at run time reports "[RSA] Unable to load OpenSSL libraries" here.
}

std::u16string TRSA::GetLastCryptoError() {
  // 161 bytes hold at most 160 characters plus the terminator; ERR_error_string_n truncates longer
  // texts.
  char text[161] = {};
  ERR_error_string_n(ERR_get_error(), text, sizeof text);
  ERR_clear_error();
  return FromUtf8(text);
}

struct TRSAPrivateKey::Key {
  PkeyPtr pkey;
};

TRSAPrivateKey::TRSAPrivateKey(std::span<const uint8_t> APem) {
  TRSA::LoadOpenSSL();
  ERR_clear_error();
  // The queue was emptied just before, so a failure message carries this parse's reason.
  PkeyPtr key = ReadPrivateKey(APem);
  if (!key) FailWithCryptoError(u"[RSA] Unable to load private key: ");
  fKey = std::make_unique<Key>(Key{std::move(key)});
}

TRSAPrivateKey TRSAPrivateKey::Generate(unsigned ABits) {
  ERR_clear_error();
  PkeyPtr key(EVP_RSA_gen(ABits));
  if (!key) FailWithCryptoError(u"[RSA] Unable to generate key: ");
  TRSAPrivateKey generated;
  generated.fKey = std::make_unique<Key>(Key{std::move(key)});
  return generated;
}

TRSAPrivateKey TRSAPrivateKey::FromPrivateKeyBytes(std::span<const uint8_t> ABytes) {
  ERR_clear_error();
  const unsigned char* at = ABytes.data();
  // d2i_PrivateKey takes a long length, so larger inputs are refused here and reach the same error
  // as malformed bytes. Bytes after the DER structure are not checked.
  PkeyPtr key(ABytes.size() <= static_cast<std::size_t>(LONG_MAX)
                  ? d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &at, static_cast<long>(ABytes.size()))
                  : nullptr);
  if (!key) FailWithCryptoError(u"[RSA] Unable to load private key: ");
  TRSAPrivateKey loaded;
  loaded.fKey = std::make_unique<Key>(Key{std::move(key)});
  return loaded;
}

std::string TRSAPrivateKey::PublicKeyPem() const {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PUBKEY(bio.get(), fKey->pkey.get()) != 1) {
    FailWithCryptoError(u"[RSA] Unable to write public key: ");
  }
  char* data = nullptr;
  // The memory stream's data has no terminator, so the string is built from the returned length.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

SecretBytes TRSAPrivateKey::PrivateKeyBytes() const {
  // The first call with a null output only measures the size. The second call writes the bytes and
  // must report the same count, or the export counts as failed.
  const int size = i2d_PrivateKey(fKey->pkey.get(), nullptr);
  if (size <= 0) FailWithCryptoError(u"[RSA] Unable to export private key: ");
  SecretBytes bytes(std::vector<uint8_t>(static_cast<std::size_t>(size)));
  unsigned char* at = bytes.Bytes().data();
  if (i2d_PrivateKey(fKey->pkey.get(), &at) != size) FailWithCryptoError(u"[RSA] Unable to export private key: ");
  return bytes;
}

SecretBytes::~SecretBytes() { Wipe(); }

SecretBytes& SecretBytes::operator=(SecretBytes&& aOther) noexcept {
  if (this != &aOther) {
    // The key bytes being replaced are overwritten before the other object's buffer is taken over.
    Wipe();
    fBytes = std::move(aOther.fBytes);
  }
  return *this;
}

void SecretBytes::Wipe() {
  // OPENSSL_cleanse is used because a plain memset on memory about to be freed may be removed by
  // the optimiser.
  if (!fBytes.empty()) OPENSSL_cleanse(fBytes.data(), fBytes.size());
  fBytes.clear();
}

TRSAPrivateKey::~TRSAPrivateKey() = default;
TRSAPrivateKey::TRSAPrivateKey(TRSAPrivateKey&&) noexcept = default;
TRSAPrivateKey& TRSAPrivateKey::operator=(TRSAPrivateKey&&) noexcept = default;

std::vector<uint8_t> TRSAPrivateKey::Sign(std::span<const uint8_t> AInput, TRSAAlgorithm AAlg) const {
  ERR_clear_error();
  const EVP_MD* md = Digest(AAlg);
  MdCtxPtr ctx = NewDigestContext();
  if (EVP_DigestSignInit(ctx.get(), nullptr, md, nullptr, fKey->pkey.get()) != 1) {
    FailWithCryptoError(u"[RSA] Unable to init context: ");
  }
  if (EVP_DigestSignUpdate(ctx.get(), AInput.data(), AInput.size()) != 1) {
    FailWithCryptoError(u"[RSA] Unable to update context with payload: ");
  }
  std::size_t length = 0;
  std::vector<uint8_t> signature;
  // The first call gives the maximum length and the second writes the signature and sets the
  // actual length; for a 4096-bit key both are 512. Either failure leaves length at 0, which the
  // next line reports.
  if (EVP_DigestSignFinal(ctx.get(), nullptr, &length) == 1) {
    signature.resize(length);
    if (EVP_DigestSignFinal(ctx.get(), signature.data(), &length) != 1) length = 0;
  }
  if (length == 0) FailWithCryptoError(u"[RSA] Unable to create signature: ");
  signature.resize(length);
  return signature;
}

std::vector<uint8_t> TRSA::Sign(std::span<const uint8_t> AInput, std::span<const uint8_t> AKey,
                                TRSAAlgorithm AAlg) {
  // The key is parsed from AKey anew on every call and discarded afterwards.
  return TRSAPrivateKey(AKey).Sign(AInput, AAlg);
}

bool TRSA::Verify(std::span<const uint8_t> AInput, std::span<const uint8_t> ASignature,
                  std::span<const uint8_t> AKeyOrCertificate, TRSAAlgorithm AAlg) {
  LoadOpenSSL();
  ERR_clear_error();
  if (StartsWith(AKeyOrCertificate, kCertificateHeader)) {
    std::u16string_view failure;
    PkeyPtr key = CertificateKey(AKeyOrCertificate, failure);
    // Certificate failures throw the fixed "[CERT]" text without the crypto library's text
    // appended.
    if (!key) Fail(failure);
    return VerifyWithKey(key.get(), AInput, ASignature, AAlg);
  }
  PkeyPtr key = ReadPublicKey(AKeyOrCertificate);
  if (!key) FailWithCryptoError(u"[RSA] Unable to load public key: ");
  return VerifyWithKey(key.get(), AInput, ASignature, AAlg);
}

bool TRSA::VerifyPublicKey(std::span<const uint8_t> AKeyOrCertificate) {
  LoadOpenSSL();
  std::u16string_view failure;
  // Certificate text goes to CertificateKey after the header check, so its guard throw cannot fire
  // from here.
  const bool loaded = StartsWith(AKeyOrCertificate, kCertificateHeader)
                          ? CertificateKey(AKeyOrCertificate, failure) != nullptr
                          : ReadPublicKey(AKeyOrCertificate) != nullptr;
  // A failed probe leaves entries in the queue; clearing them keeps them out of later error
  // messages.
  ERR_clear_error();
  return loaded;
}

bool TRSA::VerifyPrivateKey(std::span<const uint8_t> AKey) {
  LoadOpenSSL();
  const bool loaded = ReadPrivateKey(AKey) != nullptr;
  ERR_clear_error();
  return loaded;
}

}  // namespace qvpa
