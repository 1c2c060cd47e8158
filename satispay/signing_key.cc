/*
 * Picks the private key that signs a till's requests: a key already unsealed in this process, else
 * the till's sealed record unsealed and cached, else the library's built-in resource key. The
 * cache is a process-wide map keyed by key id under one mutex. KeepTillKey seals a new key to disk
 * and drops any cached entry, so the next lookup unseals the file. The bool returned with the key
 * is true for the till's own key and false for the built-in one.
 */
#include "satispay/signing_key.h"

#include <map>
#include <mutex>

#include "base/error.h"
#include "base/text.h"
#include "satispay/crypto_blocks.h"
#include "satispay/key_store.h"
#include "satispay/module_resources.h"

namespace qvpa {
namespace {

constexpr const char16_t* kBuiltInPrivateKey = u"satispay_privatekey";

// The till's own keys unsealed in this process, by key id.
struct OwnKeys {
  std::mutex mutex;
  std::map<std::u16string, std::shared_ptr<const TRSAPrivateKey>, std::less<>> keys;  // guarded by mutex
};
OwnKeys& Kept() {
  static OwnKeys kept;
  return kept;
}

// Returns a shared_ptr copy, so a key stays alive for its user even after KeepTillKey erases the
// entry.
std::shared_ptr<const TRSAPrivateKey> Remembered(std::u16string_view aKeyId) {
  OwnKeys& kept = Kept();
  std::lock_guard lock(kept.mutex);
  const auto found = kept.keys.find(aKeyId);
  return found == kept.keys.end() ? nullptr : found->second;
}

// emplace leaves an existing entry in place: if two threads unseal the same id at once, the first
// stored key stays and both callers still hold a usable key.
void Remember(std::u16string_view aKeyId, std::shared_ptr<const TRSAPrivateKey> aKey) {
  OwnKeys& kept = Kept();
  std::lock_guard lock(kept.mutex);
  kept.keys.emplace(std::u16string(aKeyId), std::move(aKey));
}

// The built-in key, parsed at its first use and kept until the library is unloaded; a failed
// parse is not kept, the next call tries again.
std::shared_ptr<const TRSAPrivateKey> BuiltInKey() {
  static const std::shared_ptr<const TRSAPrivateKey> key = [] {
    const std::string pem = ToUtf8(LoadResourceText(kBuiltInPrivateKey));
    return std::make_shared<const TRSAPrivateKey>(
        std::span(reinterpret_cast<const uint8_t*>(pem.data()), pem.size()));
  }();
  return key;
}

}  // namespace

bool HasBuiltInKey() { return FindModuleResource(kBuiltInPrivateKey).has_value(); }

SigningKey SigningKeyFor(std::u16string_view aKeyId) {
  if (auto key = Remembered(aKeyId)) return {std::move(key), true};
  if (const std::optional<TillKeyRecord> record = FindTillKeyRecord(aKeyId)) {
    // The unsealed bytes sit in SecretBytes, which wipes them when clear leaves scope.
    const SecretBytes clear(Unseal(aKeyId, record->sealed));
    auto key = std::make_shared<const TRSAPrivateKey>(TRSAPrivateKey::FromPrivateKeyBytes(clear.View()));
    Remember(aKeyId, key);
    return {std::move(key), true};
  }
  // The resource is checked before parsing so a missing key gets this message; a present but
  // unreadable built-in key throws from the TRSAPrivateKey constructor instead.
  if (!HasBuiltInKey()) {
    throw EQVError(u"No signing key for KeyID " + std::u16string(aKeyId) +
                   u": this computer holds no key of its own for it, and this library carries no"
                   u" built-in key. Register this till with GENERATE_KEYID and an activation token"
                   u" of its own; nothing was sent");
  }
  return {BuiltInKey(), false};
}

TRSAPrivateKey NewTillKey() { return TRSAPrivateKey::Generate(kTillKeyBits); }

void KeepTillKey(std::u16string_view aKeyId, const TRSAPrivateKey& aKey) {
  TillKeyRecord record;
  record.key_id = ToUtf8(aKeyId);
  record.public_sha256 = PublicKeyFingerprint(aKey);
  record.sealing = SealingName();
  {
    // The inner scope wipes the plaintext before the record is written.
    const SecretBytes clear = aKey.PrivateKeyBytes();
    record.sealed = Seal(aKeyId, clear.View());
  }
  WriteTillKeyRecord(aKeyId, record);
  // Signs from the file as unsealed, as every later process will.
  OwnKeys& kept = Kept();
  std::lock_guard lock(kept.mutex);
  kept.keys.erase(std::u16string(aKeyId));
}

std::string PublicKeyFingerprint(const TRSAPrivateKey& aKey) {
  const std::string pem = aKey.PublicKeyPem();
  std::string base64;
  // Keeps only the Base64 lines between the BEGIN line and the END marker, decodes them to the
  // SubjectPublicKeyInfo DER and returns its SHA-256 as 64 lowercase hex digits.
  const size_t begin = pem.find('\n');
  const size_t end = pem.find("-----END");
  for (size_t i = begin == std::string::npos ? 0 : begin + 1; i < end && i < pem.size(); ++i) {
    if (pem[i] != '\n' && pem[i] != '\r') base64 += pem[i];
  }
  const std::optional<std::vector<uint8_t>> der = DecodeBase64Block(base64);
  if (!der) throw EQVError(u"[RSA] Unable to write public key: " + FromUtf8(pem.substr(0, 40)));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (const uint8_t byte : Sha256(*der)) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 0xF];
  }
  return hex;
}

std::u16string NoOwnKeyHint(std::u16string_view aKeyId) {
  // Empty when this computer holds a record for the key id, so callers add no hint.
  if (FindTillKeyRecord(aKeyId)) return {};
  return u"this computer holds no key of its own for KeyID=" + std::u16string(aKeyId) +
         u" and signed with the library's built-in key; if the key id was registered on another"
         u" computer (whose own key never leaves it) or with the built-in key of another build,"
         u" this computer cannot sign for it: give this till an activation token of its own and"
         u" register it (GENERATE_KEYID token=...|staging=...|key=own)";
}

}  // namespace qvpa
