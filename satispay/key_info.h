// What the built-in key pair is: the product's pair, or one that a development build
// generated for itself; and the fingerprint of its public key. The build stores this as the
// line "QVPA-KEY-INFO <kind> <fingerprint>" (satispay/key_info.cmake), or "QVPA-KEY-INFO none"
// for a library built without a key pair (each till then has its own key), the module resource
// SATISPAY_KEYINFO, so that a tool can read it from a module file without loading it.
#ifndef QVPA_SATISPAY_KEY_INFO_H_
#define QVPA_SATISPAY_KEY_INFO_H_

#include <optional>
#include <string>
#include <string_view>

namespace qvpa {

struct KeyInfo {
  std::string kind;         // "product", "development", or "none" (built without a key pair)
  std::string fingerprint;  // SHA-256 of the public key's DER (SubjectPublicKeyInfo), 64 hex
                            // digits; empty for "none"
};

// The first well-formed key information line in the bytes (a resource, a whole module file);
// empty when there is none.
std::optional<KeyInfo> FindKeyInfo(std::string_view aBytes);

// One line for logs and tools: the kind in words and the fingerprint.
std::string DescribeKey(const KeyInfo& aKey);

}  // namespace qvpa

#endif  // QVPA_SATISPAY_KEY_INFO_H_
