// TRSA over CNG. PEM texts are decoded with crypt32; PKCS#8 private keys are unwrapped here
// (the PKCS#8 decoder is missing from some crypt32 implementations), PKCS#1 keys are decoded
// into the legacy key blobs and rewritten as CNG blobs. "[RSA] Unable to update context with
// payload: " cannot occur: the digest is computed in one call before signing.
#include "satispay/rsa.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/text.h"
#include "satispay/cng_win.h"

namespace qvpa {
namespace {

// Each label must equal the whole text between "-----BEGIN " and the next "-----", so spacing or
// case variants never match.
constexpr std::string_view kCertificateLabel = "CERTIFICATE";
constexpr std::string_view kRsaPublicKeyLabel = "RSA PUBLIC KEY";
constexpr std::string_view kPublicKeyLabel = "PUBLIC KEY";
constexpr std::string_view kRsaPrivateKeyLabel = "RSA PRIVATE KEY";
constexpr std::string_view kPrivateKeyLabel = "PRIVATE KEY";
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// The text of the last failure on this thread, read by GetLastCryptoError. Kept in a plain
// array: a thread-local object with a destructor would make the runtime hold a reference on
// the DLL until the calling (host) thread ends, so FreeLibrary could never unload it.
constexpr std::size_t kErrorCapacity = 160;
// Holds at most kErrorCapacity UTF-16 units, so a longer message is cut off; clear only resets
// length, and readers take just the first length units of text.
struct LastError {
  char16_t text[kErrorCapacity];
  std::size_t length;
  void clear() { length = 0; }
  bool empty() const { return length == 0; }
};
// Zero-initialized per thread, so each thread starts with no error and never sees another thread's
// text.
thread_local LastError tLastError{};

// Replaces any earlier text rather than appending; a 200-unit message keeps its first 160 units.
void SetError(std::u16string_view text) {
  tLastError.length = std::min(text.size(), kErrorCapacity);
  std::copy_n(text.begin(), tLastError.length, tLastError.text);
}
// Always eight uppercase digits, filled from the right one nibble at a time: 0x1A2B gives
// "00001A2B".
std::u16string Hex32(uint32_t value) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  std::u16string text(8, u'0');
  for (int i = 7; i >= 0; --i, value >>= 4) text[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
  return text;
}
void SetStatusError(std::u16string_view what, NTSTATUS status) {
  SetError(std::u16string(what) + u" (status 0x" + Hex32(static_cast<uint32_t>(status)) + u")");
}
// Reads GetLastError while building the text, so it must run straight after the failing crypt32
// call.
void SetWin32Error(std::u16string_view what) {
  SetError(std::u16string(what) + u" (error " + IntToStr(static_cast<int64_t>(GetLastError())) + u")");
}

[[noreturn]] void Fail(std::u16string_view message) { throw EQVError(std::u16string(message)); }
// Appends the thread's error text and, through GetLastCryptoError, leaves it empty for the next
// operation.
[[noreturn]] void FailWithCryptoError(std::u16string_view message) {
  throw EQVError(std::u16string(message) + TRSA::GetLastCryptoError());
}

// One PEM block: its label ("RSA PRIVATE KEY", ...) and DER bytes.
struct PemBlock {
  std::string label;
  std::vector<uint8_t> der;
};

// Only the first BEGIN marker counts: text before it and any later block are ignored. The END line
// must repeat the label exactly, and the Base64 body takes two crypt32 calls, one to size and one
// to fill.
std::optional<PemBlock> ReadPem(std::span<const uint8_t> text) {
  const std::string_view all(reinterpret_cast<const char*>(text.data()), text.size());
  constexpr std::string_view kBegin = "-----BEGIN ";
  const std::size_t begin = all.find(kBegin);
  if (begin == std::string_view::npos) {
    SetError(u"no PEM block found");
    return std::nullopt;
  }
  const std::size_t label_start = begin + kBegin.size();
  const std::size_t label_end = all.find("-----", label_start);
  if (label_end == std::string_view::npos) {
    SetError(u"malformed PEM header");
    return std::nullopt;
  }
  PemBlock block{std::string(all.substr(label_start, label_end - label_start)), {}};
  const std::string end_line = "-----END " + block.label + "-----";
  const std::size_t body_start = label_end + 5;
  const std::size_t body_end = all.find(end_line, body_start);
  if (body_end == std::string_view::npos) {
    SetError(u"PEM end line missing");
    return std::nullopt;
  }
  const std::string_view body = all.substr(body_start, body_end - body_start);
  // Any colon, as in the header lines of an encrypted PEM block, rejects the block before Base64
  // decoding.
  if (body.find(':') != std::string_view::npos) {
    SetError(u"encrypted PEM blocks are not supported");
    return std::nullopt;
  }
  DWORD length = 0;
  if (!CryptStringToBinaryA(body.data(), static_cast<DWORD>(body.size()), CRYPT_STRING_BASE64, nullptr,
                            &length, nullptr, nullptr)) {
    SetWin32Error(u"bad Base64 in PEM block");
    return std::nullopt;
  }
  block.der.resize(length);
  if (!CryptStringToBinaryA(body.data(), static_cast<DWORD>(body.size()), CRYPT_STRING_BASE64,
                            block.der.data(), &length, nullptr, nullptr)) {
    SetWin32Error(u"bad Base64 in PEM block");
    return std::nullopt;
  }
  block.der.resize(length);
  return block;
}

// Decodes with crypt32 into a block it allocates.
template <typename T = BYTE>
cng::LocalBlock<T> Decode(LPCSTR type, std::span<const uint8_t> der, DWORD& size) {
  // With CRYPT_DECODE_ALLOC_FLAG crypt32 allocates the output and stores its address in out, so no
  // sizing call is needed; size receives that block's byte count, which callers use for bounds
  // checks.
  void* out = nullptr;
  size = 0;
  if (!CryptDecodeObjectEx(kEncoding, type, der.data(), static_cast<DWORD>(der.size()),
                           CRYPT_DECODE_ALLOC_FLAG, nullptr, &out, &size)) {
    SetWin32Error(u"ASN.1 decoding failed");
    return nullptr;
  }
  return cng::LocalBlock<T>(static_cast<T*>(out));
}

// A minimal DER reader for the PKCS#8 envelope.
class DerReader {
 public:
  // Reads elements strictly in sequence; a Next that fails consumes nothing, leaving rest_
  // unchanged.
  explicit DerReader(std::span<const uint8_t> der) : rest_(der) {}
  // The contents of the next element when its tag matches.
  std::optional<std::span<const uint8_t>> Next(uint8_t tag) {
    // A tag byte and at least one length byte are needed.
    if (rest_.size() < 2 || rest_[0] != tag) return std::nullopt;
    std::size_t length = rest_[1];
    std::size_t header = 2;
    // Long form: the low seven bits count the length bytes that follow, and 0 or more than 4 is
    // refused; 0x82 0x01 0x0A gives count 2, length 266 and a four-byte header.
    if (length & 0x80) {
      const std::size_t count = length & 0x7F;
      if (count == 0 || count > 4 || rest_.size() < 2 + count) return std::nullopt;
      length = 0;
      for (std::size_t i = 0; i < count; ++i) length = (length << 8) | rest_[2 + i];
      header += count;
    }
    // header never exceeds rest_.size() here, so the subtraction cannot wrap, and comparing the
    // remainder avoids adding header and length.
    if (rest_.size() - header < length) return std::nullopt;
    const auto contents = rest_.subspan(header, length);
    rest_ = rest_.subspan(header + length);
    return contents;
  }

 private:
  std::span<const uint8_t> rest_;
};

// The RSAPrivateKey inside a PKCS#8 PrivateKeyInfo of an rsaEncryption key.
std::optional<std::vector<uint8_t>> UnwrapPkcs8(std::span<const uint8_t> der) {
  // Walks SEQUENCE { INTEGER version, SEQUENCE { OID, ... }, OCTET STRING key }; the version
  // value, algorithm parameters and trailing attributes are never read. Only the OID mismatch sets
  // a reason, and the returned copy is private key material the caller wipes.
  static constexpr uint8_t kRsaEncryption[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
  DerReader outer(der);
  const auto info = outer.Next(0x30);
  if (!info) return std::nullopt;
  DerReader fields(*info);
  if (!fields.Next(0x02)) return std::nullopt;  // version
  const auto algorithm = fields.Next(0x30);
  if (!algorithm) return std::nullopt;
  DerReader algorithm_fields(*algorithm);
  const auto oid = algorithm_fields.Next(0x06);
  if (!oid || !std::ranges::equal(*oid, kRsaEncryption)) {
    SetError(u"expecting an rsa key");
    return std::nullopt;
  }
  const auto key = fields.Next(0x04);
  if (!key) return std::nullopt;
  return std::vector<uint8_t>(key->begin(), key->end());
}

// Appends `count` bytes of a little-endian number as big-endian.
void AppendReversed(std::vector<uint8_t>& out, const BYTE* little_endian, std::size_t count) {
  // Counts down so the highest-addressed byte, the most significant, comes first: {0x34, 0x12}
  // appends 0x12, 0x34.
  for (std::size_t i = count; i > 0; --i) out.push_back(little_endian[i - 1]);
}

// Writes the exponent big-endian without leading zero bytes but always at least one byte: 65537 is
// 00 01 00 01, so 01 00 01 is appended and length is 3; an exponent of 0 yields a single 00.
void AppendExponent(std::vector<uint8_t>& out, DWORD exponent, ULONG& length) {
  uint8_t bytes[4] = {static_cast<uint8_t>(exponent >> 24), static_cast<uint8_t>(exponent >> 16),
                      static_cast<uint8_t>(exponent >> 8), static_cast<uint8_t>(exponent)};
  std::size_t first = 0;
  while (first < 3 && bytes[first] == 0) ++first;
  for (std::size_t i = first; i < 4; ++i) out.push_back(bytes[i]);
  length = static_cast<ULONG>(4 - first);
}

// Opens the RSA provider on each call; the blob must start with a BCRYPT_RSAKEY_BLOB header of the
// kind named by type. Either failure returns null with a status-coded reason.
cng::Key ImportBlob(LPCWSTR type, std::vector<uint8_t>& blob) {
  NTSTATUS status = 0;
  cng::Algorithm rsa = cng::OpenAlgorithm(BCRYPT_RSA_ALGORITHM, status);
  if (!rsa) {
    SetStatusError(u"RSA provider unavailable", status);
    return nullptr;
  }
  BCRYPT_KEY_HANDLE key = nullptr;
  status = BCryptImportKeyPair(rsa.get(), nullptr, type, &key, blob.data(),
                               static_cast<ULONG>(blob.size()), 0);
  if (!BCRYPT_SUCCESS(status)) {
    SetStatusError(u"key import failed", status);
    return nullptr;
  }
  return cng::Key(key);
}

// A legacy key blob decoded by crypt32: BLOBHEADER, RSAPUBKEY, then the numbers,
// little-endian.
struct LegacyKey {
  // Owns the crypt32 allocation; numbers points into it, so it is valid only while block lives.
  cng::LocalBlock<BYTE> block;
  DWORD size = 0;
  RSAPUBKEY header{};
  const BYTE* numbers = nullptr;  // right after the headers
};

// Decodes `der` as `type`; null block when it fails or holds less than the modulus and
// `primes` primes.
LegacyKey DecodeLegacyKey(LPCSTR type, std::span<const uint8_t> der, int primes) {
  LegacyKey key;
  key.block = Decode(type, der, key.size);
  if (!key.block) return key;
  constexpr std::size_t kHeaders = sizeof(BLOBHEADER) + sizeof(RSAPUBKEY);
  // The header is copied only when the blob can hold it; otherwise it stays zeroed and the size
  // test below fails on kHeaders.
  if (key.size >= kHeaders) std::memcpy(&key.header, key.block.get() + sizeof(BLOBHEADER), sizeof key.header);
  // The modulus takes bitlen/8 bytes and each prime (bitlen+15)/16: a 2048-bit key with two primes
  // needs 256 + 2 × 128 = 512 bytes after the headers, with primes 0 only 256. Later private
  // numbers are never read, so not counted.
  const std::size_t needed = kHeaders + key.header.bitlen / 8 + primes * ((key.header.bitlen + 15) / 16);
  if (key.size < kHeaders || key.size < needed) {
    SetError(u"short key blob");
    key.block.reset();
    return key;
  }
  key.numbers = key.block.get() + kHeaders;
  return key;
}

// A CNG key blob's fixed part, with the public exponent and the modulus appended.
std::vector<uint8_t> StartBlob(const LegacyKey& legacy, ULONG magic, BCRYPT_RSAKEY_BLOB& head) {
  // The blob starts with a zeroed header-sized gap that the caller fills with head once every
  // length is known; exponent then modulus follow big-endian, the order the CNG RSA blob requires.
  std::vector<uint8_t> blob(sizeof(BCRYPT_RSAKEY_BLOB));
  head.Magic = magic;
  head.BitLength = legacy.header.bitlen;
  head.cbModulus = legacy.header.bitlen / 8;
  AppendExponent(blob, legacy.header.pubexp, head.cbPublicExp);
  AppendReversed(blob, legacy.numbers, head.cbModulus);
  return blob;
}

// A CNG key from a PKCS#1 RSAPrivateKey (modulus then both primes in the legacy blob).
cng::Key ImportPkcs1PrivateKey(std::span<const uint8_t> der) {
  // In the decoded legacy blob the two primes follow the modulus, each cbPrime bytes; only
  // exponent, modulus and primes go into the BCRYPT_RSAPRIVATE_BLOB.
  LegacyKey legacy = DecodeLegacyKey(PKCS_RSA_PRIVATE_KEY, der, 2);
  if (!legacy.block) return nullptr;
  BCRYPT_RSAKEY_BLOB head{};
  std::vector<uint8_t> blob = StartBlob(legacy, BCRYPT_RSAPRIVATE_MAGIC, head);
  head.cbPrime1 = head.cbPrime2 = (legacy.header.bitlen + 15) / 16;
  const BYTE* prime1 = legacy.numbers + head.cbModulus;
  AppendReversed(blob, prime1, head.cbPrime1);
  AppendReversed(blob, prime1 + head.cbPrime1, head.cbPrime2);
  std::memcpy(blob.data(), &head, sizeof head);
  cng::Key key = ImportBlob(BCRYPT_RSAPRIVATE_BLOB, blob);
  // Both copies of the private numbers are wiped whether the import succeeded or not.
  SecureZeroMemory(blob.data(), blob.size());
  SecureZeroMemory(legacy.block.get(), legacy.size);
  return key;
}

// A CNG key from a PKCS#1 RSAPublicKey.
cng::Key ImportPkcs1PublicKey(std::span<const uint8_t> der) {
  LegacyKey legacy = DecodeLegacyKey(RSA_CSP_PUBLICKEYBLOB, der, 0);
  if (!legacy.block) return nullptr;
  BCRYPT_RSAKEY_BLOB head{};
  std::vector<uint8_t> blob = StartBlob(legacy, BCRYPT_RSAPUBLIC_MAGIC, head);
  std::memcpy(blob.data(), &head, sizeof head);
  return ImportBlob(BCRYPT_RSAPUBLIC_BLOB, blob);
}

// The RSA key of a SubjectPublicKeyInfo; null with `not_rsa` set for another algorithm.
cng::Key ImportPublicKeyInfo(const CERT_PUBLIC_KEY_INFO& info, bool& not_rsa) {
  // A missing OID counts as not RSA; only the OID is compared, the algorithm parameters are
  // ignored. The key bit string holds a PKCS#1 RSAPublicKey, passed on as it is.
  not_rsa = info.Algorithm.pszObjId == nullptr || std::strcmp(info.Algorithm.pszObjId, szOID_RSA_RSA) != 0;
  if (not_rsa) {
    SetError(u"expecting an rsa key");
    return nullptr;
  }
  return ImportPkcs1PublicKey(std::span(info.PublicKey.pbData, info.PublicKey.cbData));
}

cng::Key ReadPrivateKey(std::span<const uint8_t> pem) {
  std::optional<PemBlock> block = ReadPem(pem);
  if (!block) return nullptr;
  if (block->label == kRsaPrivateKeyLabel) return ImportPkcs1PrivateKey(block->der);
  if (block->label == kPrivateKeyLabel) {
    std::optional<std::vector<uint8_t>> inner = UnwrapPkcs8(block->der);
    if (!inner) {
      // The OID mismatch in UnwrapPkcs8 sets its own text, which this keeps; the generic reason
      // covers structural failures, which set none.
      if (tLastError.empty()) SetError(u"malformed PKCS#8 key");
      return nullptr;
    }
    cng::Key key = ImportPkcs1PrivateKey(*inner);
    SecureZeroMemory(inner->data(), inner->size());
    return key;
  }
  SetError(u"no private key in PEM block " + FromUtf8(block->label));
  return nullptr;
}

cng::Key ReadPublicKey(std::span<const uint8_t> pem) {
  std::optional<PemBlock> block = ReadPem(pem);
  if (!block) return nullptr;
  if (block->label == kRsaPublicKeyLabel) return ImportPkcs1PublicKey(block->der);
  if (block->label != kPublicKeyLabel) {
    SetError(u"no public key in PEM block " + FromUtf8(block->label));
    return nullptr;
  }
  // A SubjectPublicKeyInfo decoded by crypt32; its key bits are PKCS#1 and go through the same
  // import as an "RSA PUBLIC KEY" block.
  DWORD size = 0;
  cng::LocalBlock<CERT_PUBLIC_KEY_INFO> info = Decode<CERT_PUBLIC_KEY_INFO>(X509_PUBLIC_KEY_INFO, block->der, size);
  if (!info) return nullptr;
  bool not_rsa = false;
  return ImportPublicKeyInfo(*info, not_rsa);
}

bool IsCertificate(std::span<const uint8_t> text) {
  const std::string_view all(reinterpret_cast<const char*>(text.data()), text.size());
  // Needs the marker at the very start: leading whitespace or other text sends the input down the
  // plain key path of Verify and VerifyPublicKey.
  return all.starts_with("-----BEGIN CERTIFICATE-----");
}

// The certificate's RSA public key, or the reason it has none.
cng::Key CertificateKey(std::span<const uint8_t> pem, std::u16string_view& failure) {
  // Both callers test IsCertificate first, so this throw only guards other uses.
  if (!IsCertificate(pem)) Fail(u"[CERT] No X509 certificate received");
  std::optional<PemBlock> block = ReadPem(pem);
  cng::Certificate cert;
  // A failed PEM read or another label ends in the same loading failure as a certificate crypt32
  // rejects.
  if (block && block->label == kCertificateLabel) {
    cert.reset(CertCreateCertificateContext(kEncoding, block->der.data(),
                                            static_cast<DWORD>(block->der.size())));
  }
  if (!cert) {
    failure = u"[CERT] Failure by X509 certificate loading";
    return nullptr;
  }
  bool not_rsa = false;
  // The key is built from a block decoded out of the certificate, so it stays usable after cert is
  // released on return.
  cng::Key key = ImportPublicKeyInfo(cert->pCertInfo->SubjectPublicKeyInfo, not_rsa);
  if (!key) {
    failure = not_rsa ? u"[CERT] Unsupported algorithm type in X509 public key (RSA expected)"
                      : u"[CERT] Failure by public key extracting from X509 certificate";
  }
  return key;
}

// The same name feeds the digest and the PKCS#1 padding, so the DigestInfo matches the hash. Any
// value outside the three cases falls through to Fail, which throws.
LPCWSTR HashName(TRSAAlgorithm alg) {
  switch (alg) {
    case TRSAAlgorithm::RS256: return BCRYPT_SHA256_ALGORITHM;
    case TRSAAlgorithm::RS384: return BCRYPT_SHA384_ALGORITHM;
    case TRSAAlgorithm::RS512: return BCRYPT_SHA512_ALGORITHM;
  }
  Fail(u"[RSA] Unsupported signing algorithm!");
}

std::vector<uint8_t> DigestOf(std::span<const uint8_t> input, TRSAAlgorithm alg) {
  NTSTATUS status = 0;
  std::vector<uint8_t> digest = cng::Digest(HashName(alg), input, status);
  if (digest.empty()) {
    SetStatusError(u"digest failed", status);
    FailWithCryptoError(u"[RSA] Unable to init context: ");
  }
  return digest;
}

bool VerifyWithKey(BCRYPT_KEY_HANDLE key, std::span<const uint8_t> input,
                   std::span<const uint8_t> signature, TRSAAlgorithm alg) {
  // DigestOf may throw for an unknown algorithm or a failed hash; a signature that does not check
  // out only returns false.
  std::vector<uint8_t> digest = DigestOf(input, alg);
  BCRYPT_PKCS1_PADDING_INFO padding{HashName(alg)};
  const NTSTATUS status = BCryptVerifySignature(
      key, &padding, digest.data(), static_cast<ULONG>(digest.size()),
      const_cast<PUCHAR>(signature.data()), static_cast<ULONG>(signature.size()), BCRYPT_PAD_PKCS1);
  // Clears the text whatever the status, so a bad signature leaves no stale reason behind.
  tLastError.clear();
  return BCRYPT_SUCCESS(status);
}

// The key exported as a CNG blob of `type`; empty with the reason kept when CNG fails.
std::vector<uint8_t> ExportBlob(BCRYPT_KEY_HANDLE key, LPCWSTR type) {
  ULONG length = 0;
  NTSTATUS status = BCryptExportKey(key, nullptr, type, nullptr, 0, &length, 0);
  std::vector<uint8_t> blob;
  if (BCRYPT_SUCCESS(status)) {
    blob.resize(length);
    status = BCryptExportKey(key, nullptr, type, blob.data(), length, &length, 0);
  }
  if (!BCRYPT_SUCCESS(status)) {
    // A failed second call may leave part of the key in blob, so it is wiped before being dropped;
    // callers read an empty result as failure.
    SecureZeroMemory(blob.data(), blob.size());
    SetStatusError(u"key export failed", status);
    return {};
  }
  blob.resize(length);
  return blob;
}

// The DER encoding of a crypt32 structure; empty with the reason kept when it fails.
std::vector<uint8_t> Encode(LPCSTR type, const void* structure) {
  DWORD length = 0;
  if (!CryptEncodeObjectEx(kEncoding, type, structure, 0, nullptr, nullptr, &length)) {
    SetWin32Error(u"ASN.1 encoding failed");
    return {};
  }
  std::vector<uint8_t> der(length);
  if (!CryptEncodeObjectEx(kEncoding, type, structure, 0, nullptr, der.data(), &length)) {
    SetWin32Error(u"ASN.1 encoding failed");
    return {};
  }
  der.resize(length);
  return der;
}

}  // namespace

void TRSA::LoadOpenSSL() {
  // CNG is part of the system: nothing to load or look up.
}

// Reading consumes the text: a second call without a new failure returns an empty string.
std::u16string TRSA::GetLastCryptoError() {
  std::u16string text(tLastError.text, tLastError.length);
  tLastError.clear();
  return text;
}

// Holds the CNG handle; methods dereference fKey without a check, so they need an object built by
// the constructor, Generate or FromPrivateKeyBytes.
struct TRSAPrivateKey::Key {
  cng::Key key;
};

TRSAPrivateKey::TRSAPrivateKey(std::span<const uint8_t> APem) {
  TRSA::LoadOpenSSL();
  tLastError.clear();
  cng::Key key = ReadPrivateKey(APem);
  if (!key) FailWithCryptoError(u"[RSA] Unable to load private key: ");
  fKey = std::make_unique<Key>(Key{std::move(key)});
}

TRSAPrivateKey TRSAPrivateKey::Generate(unsigned ABits) {
  tLastError.clear();
  NTSTATUS status = 0;
  cng::Algorithm rsa = cng::OpenAlgorithm(BCRYPT_RSA_ALGORITHM, status);
  BCRYPT_KEY_HANDLE raw = nullptr;
  // Each step runs only if the one before succeeded, so status keeps the first failing code. ABits
  // goes to CNG unchanged, and the key is usable only after BCryptFinalizeKeyPair.
  if (rsa) status = BCryptGenerateKeyPair(rsa.get(), &raw, ABits, 0);
  cng::Key key(BCRYPT_SUCCESS(status) ? raw : nullptr);
  if (key) status = BCryptFinalizeKeyPair(key.get(), 0);
  if (!rsa || !key || !BCRYPT_SUCCESS(status)) {
    SetStatusError(u"key generation failed", status);
    FailWithCryptoError(u"[RSA] Unable to generate key: ");
  }
  TRSAPrivateKey generated;
  generated.fKey = std::make_unique<Key>(Key{std::move(key)});
  return generated;
}

TRSAPrivateKey TRSAPrivateKey::FromPrivateKeyBytes(std::span<const uint8_t> ABytes) {
  tLastError.clear();
  // Expects the CNG private blob that PrivateKeyBytes returns, not PEM or DER. The copy exists
  // because ImportBlob takes a mutable buffer, and it is wiped after the import.
  std::vector<uint8_t> blob(ABytes.begin(), ABytes.end());
  cng::Key key = ImportBlob(BCRYPT_RSAPRIVATE_BLOB, blob);
  SecureZeroMemory(blob.data(), blob.size());
  if (!key) FailWithCryptoError(u"[RSA] Unable to load private key: ");
  TRSAPrivateKey loaded;
  loaded.fKey = std::make_unique<Key>(Key{std::move(key)});
  return loaded;
}

std::string TRSAPrivateKey::PublicKeyPem() const {
  tLastError.clear();
  // Exports the CNG public blob, rebuilds the legacy public blob crypt32 encodes as PKCS#1, wraps
  // that in a SubjectPublicKeyInfo with the RSA OID, then Base64-encodes it into a PEM text.
  std::vector<uint8_t> blob = ExportBlob(fKey->key.get(), BCRYPT_RSAPUBLIC_BLOB);
  if (blob.size() < sizeof(BCRYPT_RSAKEY_BLOB)) FailWithCryptoError(u"[RSA] Unable to write public key: ");
  BCRYPT_RSAKEY_BLOB head{};
  std::memcpy(&head, blob.data(), sizeof head);
  // The exponent must fit the 32-bit pubexp field, and exponent and modulus must lie inside the
  // exported blob.
  if (blob.size() < sizeof head + head.cbPublicExp + head.cbModulus || head.cbPublicExp > 4) {
    SetError(u"short key blob");
    FailWithCryptoError(u"[RSA] Unable to write public key: ");
  }
  // crypt32 encodes PKCS#1 from the legacy blob: BLOBHEADER, RSAPUBKEY, modulus little-endian.
  std::vector<uint8_t> legacy(sizeof(BLOBHEADER) + sizeof(RSAPUBKEY));
  BLOBHEADER blob_header{PUBLICKEYBLOB, CUR_BLOB_VERSION, 0, CALG_RSA_KEYX};
  RSAPUBKEY rsa_header{0x31415352 /* "RSA1" */, head.BitLength, 0};
  const uint8_t* exponent = blob.data() + sizeof head;
  // Folds the big-endian exponent bytes into one number: 01 00 01 gives 0x10001.
  for (ULONG i = 0; i < head.cbPublicExp; ++i) rsa_header.pubexp = (rsa_header.pubexp << 8) | exponent[i];
  std::memcpy(legacy.data(), &blob_header, sizeof blob_header);
  std::memcpy(legacy.data() + sizeof blob_header, &rsa_header, sizeof rsa_header);
  // The modulus follows the exponent in the CNG blob and is appended reversed, little-endian as
  // the legacy blob requires.
  AppendReversed(legacy, exponent + head.cbPublicExp, head.cbModulus);
  const std::vector<uint8_t> pkcs1 = Encode(RSA_CSP_PUBLICKEYBLOB, legacy.data());
  static BYTE kNullParameters[] = {0x05, 0x00};
  static char kRsaOid[] = szOID_RSA_RSA;
  CERT_PUBLIC_KEY_INFO info{};
  info.Algorithm.pszObjId = kRsaOid;
  info.Algorithm.Parameters = {sizeof kNullParameters, kNullParameters};
  info.PublicKey = {static_cast<DWORD>(pkcs1.size()), const_cast<BYTE*>(pkcs1.data()), 0};
  const std::vector<uint8_t> der = Encode(X509_PUBLIC_KEY_INFO, &info);
  DWORD length = 0;
  if (der.empty() ||
      !CryptBinaryToStringA(der.data(), static_cast<DWORD>(der.size()), CRYPT_STRING_BASE64, nullptr, &length)) {
    FailWithCryptoError(u"[RSA] Unable to write public key: ");
  }
  std::string base64(length, '\0');
  if (!CryptBinaryToStringA(der.data(), static_cast<DWORD>(der.size()), CRYPT_STRING_BASE64, base64.data(),
                            &length)) {
    FailWithCryptoError(u"[RSA] Unable to write public key: ");
  }
  base64.resize(length);
  // crypt32 breaks Base64 lines with CRLF; the carriage returns are dropped and any trailing
  // newline or terminating NUL is trimmed, so the markers can be added with single newlines.
  std::erase(base64, '\r');
  while (!base64.empty() && (base64.back() == '\n' || base64.back() == '\0')) base64.pop_back();
  return "-----BEGIN PUBLIC KEY-----\n" + base64 + "\n-----END PUBLIC KEY-----\n";
}

SecretBytes TRSAPrivateKey::PrivateKeyBytes() const {
  tLastError.clear();
  // Returns the raw CNG private blob, not a PEM or PKCS#8 text; FromPrivateKeyBytes reads this
  // format back, and SecretBytes wipes it when destroyed.
  std::vector<uint8_t> blob = ExportBlob(fKey->key.get(), BCRYPT_RSAPRIVATE_BLOB);
  if (blob.empty()) FailWithCryptoError(u"[RSA] Unable to export private key: ");
  return SecretBytes(std::move(blob));
}

SecretBytes::~SecretBytes() { Wipe(); }

SecretBytes& SecretBytes::operator=(SecretBytes&& aOther) noexcept {
  if (this != &aOther) {
    Wipe();
    fBytes = std::move(aOther.fBytes);
  }
  return *this;
}

void SecretBytes::Wipe() {
  if (!fBytes.empty()) SecureZeroMemory(fBytes.data(), fBytes.size());
  fBytes.clear();
}

TRSAPrivateKey::~TRSAPrivateKey() = default;
TRSAPrivateKey::TRSAPrivateKey(TRSAPrivateKey&&) noexcept = default;
TRSAPrivateKey& TRSAPrivateKey::operator=(TRSAPrivateKey&&) noexcept = default;

std::vector<uint8_t> TRSAPrivateKey::Sign(std::span<const uint8_t> AInput, TRSAAlgorithm AAlg) const {
  tLastError.clear();
  std::vector<uint8_t> digest = DigestOf(AInput, AAlg);
  BCRYPT_PKCS1_PADDING_INFO padding{HashName(AAlg)};
  ULONG length = 0;
  // The first call only sizes the signature, the modulus length in bytes; the second writes it.
  NTSTATUS status = BCryptSignHash(fKey->key.get(), &padding, digest.data(),
                                   static_cast<ULONG>(digest.size()), nullptr, 0, &length, BCRYPT_PAD_PKCS1);
  std::vector<uint8_t> signature;
  if (BCRYPT_SUCCESS(status)) {
    signature.resize(length);
    status = BCryptSignHash(fKey->key.get(), &padding, digest.data(), static_cast<ULONG>(digest.size()),
                            signature.data(), length, &length, BCRYPT_PAD_PKCS1);
  }
  // A zero length counts as failure too, so Sign throws instead of returning an empty signature.
  if (!BCRYPT_SUCCESS(status) || length == 0) {
    SetStatusError(u"signing failed", status);
    FailWithCryptoError(u"[RSA] Unable to create signature: ");
  }
  signature.resize(length);
  return signature;
}

std::vector<uint8_t> TRSA::Sign(std::span<const uint8_t> AInput, std::span<const uint8_t> AKey,
                                TRSAAlgorithm AAlg) {
  return TRSAPrivateKey(AKey).Sign(AInput, AAlg);
}

bool TRSA::Verify(std::span<const uint8_t> AInput, std::span<const uint8_t> ASignature,
                  std::span<const uint8_t> AKeyOrCertificate, TRSAAlgorithm AAlg) {
  LoadOpenSSL();
  tLastError.clear();
  if (IsCertificate(AKeyOrCertificate)) {
    std::u16string_view failure;
    cng::Key key = CertificateKey(AKeyOrCertificate, failure);
    if (!key) Fail(failure);
    return VerifyWithKey(key.get(), AInput, ASignature, AAlg);
  }
  cng::Key key = ReadPublicKey(AKeyOrCertificate);
  // An unloadable key throws; only a mismatching signature yields false.
  if (!key) FailWithCryptoError(u"[RSA] Unable to load public key: ");
  return VerifyWithKey(key.get(), AInput, ASignature, AAlg);
}

bool TRSA::VerifyPublicKey(std::span<const uint8_t> AKeyOrCertificate) {
  LoadOpenSSL();
  std::u16string_view failure;
  const bool loaded = IsCertificate(AKeyOrCertificate)
                          ? CertificateKey(AKeyOrCertificate, failure) != nullptr
                          : ReadPublicKey(AKeyOrCertificate) != nullptr;
  // Cleared after loading so a failure here leaves nothing for the next GetLastCryptoError; bad
  // input returns false instead of throwing.
  tLastError.clear();
  return loaded;
}

bool TRSA::VerifyPrivateKey(std::span<const uint8_t> AKey) {
  LoadOpenSSL();
  const bool loaded = ReadPrivateKey(AKey) != nullptr;
  tLastError.clear();
  return loaded;
}

}  // namespace qvpa
