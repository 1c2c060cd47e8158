/*
 * Verifies signed HTTP requests. VerifySignedRequest parses the Signature parameters from the
 * Authorization header and requires the signed list to cover (request-target) and digest. It then
 * checks the Digest header against a SHA-256 of the body and asks the caller's KeyLookup for the
 * key. Finally it decodes the signature, rebuilds the signing string and checks an RSA SHA-256
 * signature with OpenSSL, stopping at the first failure with a text reason. Anonymous-namespace
 * helpers do ASCII lower-casing, blank splitting and Base64 symbol mapping, and OpenSSL objects
 * are held by smart pointers with matching free functions.
 */
#include "tools/gbusiness-sim/signature.h"

#include <algorithm>
#include <cctype>

#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/sha.h>

namespace qvpa::gbsim {

namespace {

// Lets unique_ptr release decoder and digest contexts on every return path.
struct DecoderDeleter {
  void operator()(OSSL_DECODER_CTX* ctx) const { OSSL_DECODER_CTX_free(ctx); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// The cast to unsigned char keeps std::tolower defined for bytes above 127.
std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Only space and tab count as blanks, so a newline or CR stays inside a token.
bool IsSpace(char c) { return c == ' ' || c == '\t'; }

void SkipSpaces(std::string_view text, size_t& pos) {
  while (pos < text.size() && IsSpace(text[pos])) ++pos;
}

// Runs of blanks collapse and leading or trailing blanks are ignored: "a  b " gives {"a","b"}, and
// empty or all-blank text gives no parts.
std::vector<std::string> SplitBlanks(std::string_view text) {
  std::vector<std::string> parts;
  size_t pos = 0;
  while (true) {
    SkipSpaces(text, pos);
    if (pos >= text.size()) break;
    size_t end = pos;
    while (end < text.size() && !IsSpace(text[end])) ++end;
    parts.emplace_back(text.substr(pos, end - pos));
    pos = end;
  }
  return parts;
}

// Accepts both the standard and the URL-safe alphabet for values 62 and 63; '=' and every other
// character give -1.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

}  // namespace

// Only the list is lower-cased, so `name` must already be lower-case to match.
bool SignsHeader(const SignatureParams& params, std::string_view name) {
  const std::vector<std::string> listed = SplitBlanks(Lower(params.headers));
  return std::find(listed.begin(), listed.end(), name) != listed.end();
}

std::optional<SignatureParams> ParseAuthorization(std::string_view value) {
  size_t pos = 0;
  SkipSpaces(value, pos);
  constexpr std::string_view kScheme = "signature";
  // The scheme matches in any letter case but must be followed by at least one blank, so
  // "Signature" alone or "Signaturex" is refused.
  if (Lower(value.substr(pos, kScheme.size())) != kScheme) return std::nullopt;
  pos += kScheme.size();
  if (pos >= value.size() || !IsSpace(value[pos])) return std::nullopt;

  SignatureParams params;
  bool seen_algorithm = false, seen_headers = false, seen_key = false, seen_signature = false;
  while (true) {
    SkipSpaces(value, pos);
    if (pos >= value.size()) break;
    const size_t equals = value.find('=', pos);
    if (equals == std::string_view::npos) return std::nullopt;
    // Trailing blanks before '=' are trimmed. Names are compared case-sensitively, and unknown
    // names, including an empty one, are skipped without error.
    std::string name = std::string(value.substr(pos, equals - pos));
    while (!name.empty() && IsSpace(name.back())) name.pop_back();
    pos = equals + 1;
    SkipSpaces(value, pos);
    if (pos >= value.size() || value[pos] != '"') return std::nullopt;
    // The value ends at the next quote; there is no escape handling, so a value cannot contain
    // '"'.
    const size_t close = value.find('"', pos + 1);
    if (close == std::string_view::npos) return std::nullopt;
    std::string item(value.substr(pos + 1, close - pos - 1));
    pos = close + 1;

    // Moves the value into its field and flags it, so a second occurrence makes take return false.
    auto take = [&](bool& seen, std::string& field) {
      if (seen) return false;
      seen = true;
      field = std::move(item);
      return true;
    };
    bool fresh = true;
    if (name == "keyId") fresh = take(seen_key, params.key_id);
    else if (name == "algorithm") fresh = take(seen_algorithm, params.algorithm);
    else if (name == "headers") fresh = take(seen_headers, params.headers);
    else if (name == "signature") fresh = take(seen_signature, params.signature);
    if (!fresh) return std::nullopt;  // a parameter given twice is ambiguous

    SkipSpaces(value, pos);
    // A comma is needed only when more text follows; a trailing comma is accepted and ends the
    // loop.
    if (pos < value.size()) {
      if (value[pos] != ',') return std::nullopt;
      ++pos;
    }
  }
  // keyId and signature are required; algorithm stays empty when absent.
  if (!seen_key || !seen_signature) return std::nullopt;
  if (!seen_headers) params.headers = "date";
  return params;
}

std::string Base64Encode(std::string_view bytes) {
  if (bytes.empty()) return {};
  // 4*ceil(n/3) characters plus one for the NUL that EVP_EncodeBlock writes. For a 32-byte hash
  // that is 45, and the resize to the 44 written drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(written));
  return out;
}

std::optional<std::string> Base64DecodeAny(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // Trailing '=' of any count is stripped first. A remainder of one symbol carries only 6 bits,
  // too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    const int v = Base64Value(c);
    if (v < 0) return std::nullopt;
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    // Each full 8 bits emit a byte: two symbols (12 bits) give one byte, three (18 bits) give two,
    // and leftover bits under 8 are dropped. Unsigned wrap of `buffer` only discards bits already
    // emitted.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

std::string BodyDigest(std::string_view body) {
  unsigned char hash[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(body.data()), body.size(), hash);
  // A 32-byte hash encodes to 44 characters, so the result is always 52 characters.
  return "SHA-256=" + Base64Encode(std::string_view(reinterpret_cast<const char*>(hash), sizeof hash));
}

std::shared_ptr<EVP_PKEY> LoadRsaPublicKey(std::string_view pem) {
  // Only public-key blocks count: a private key sent in their place is refused, not reduced.
  const bool spki = pem.find("-----BEGIN PUBLIC KEY-----") != std::string_view::npos;
  const bool pkcs1 = pem.find("-----BEGIN RSA PUBLIC KEY-----") != std::string_view::npos;
  if (!spki && !pkcs1) return nullptr;
  EVP_PKEY* key = nullptr;
  // The structure name follows the banner found: SubjectPublicKeyInfo for "PUBLIC KEY", the RSA
  // type-specific (PKCS#1) form otherwise.
  std::unique_ptr<OSSL_DECODER_CTX, DecoderDeleter> decoder(OSSL_DECODER_CTX_new_for_pkey(
      &key, "PEM", spki ? "SubjectPublicKeyInfo" : "type-specific", "RSA", EVP_PKEY_PUBLIC_KEY, nullptr,
      nullptr));
  if (!decoder) return nullptr;
  const auto* data = reinterpret_cast<const unsigned char*>(pem.data());
  size_t length = pem.size();
  const bool decoded = OSSL_DECODER_from_data(decoder.get(), &data, &length) == 1;
  // Clears the thread's OpenSSL error queue so a decode failure does not surface in later OpenSSL
  // calls.
  ERR_clear_error();
  // Wrapping before the checks frees a decoded key that is then rejected as non-RSA.
  std::shared_ptr<EVP_PKEY> owned(key, PKeyDeleter{});
  if (!decoded || !owned || EVP_PKEY_get_base_id(owned.get()) != EVP_PKEY_RSA) return nullptr;
  return owned;
}

bool VerifyRsaSha256(EVP_PKEY* key, std::string_view data, std::string_view signature) {
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  // A key unusable for SHA-256 verification fails here and returns false.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1) {
    ERR_clear_error();
    return false;
  }
  // Only a result of 1 means the signature verifies; 0 (mismatch) and negative values (errors)
  // both give false.
  const int ok = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                                  signature.size(), reinterpret_cast<const unsigned char*>(data.data()),
                                  data.size());
  ERR_clear_error();
  return ok == 1;
}

std::optional<std::string> BuildSigningString(const ReceivedRequest& request, std::string_view header_list,
                                              std::string* missing) {
  std::string text;
  for (const std::string& raw_name : SplitBlanks(header_list)) {
    const std::string name = Lower(raw_name);
    std::string value;
    // Uses the lower-cased method and the target as received: "POST" with "/v1/x?y=1" gives
    // "(request-target): post /v1/x?y=1".
    if (name == "(request-target)") {
      value = Lower(request.method) + " " + request.target;
    } else {
      const std::vector<std::string> values = request.header_values(name);
      if (values.empty()) {
        // Only the first absent header is reported.
        if (missing != nullptr) *missing = name;
        return std::nullopt;
      }
      // Repeated header values are joined with ", " in received order.
      for (size_t i = 0; i < values.size(); ++i) value += (i == 0 ? "" : ", ") + values[i];
    }
    // Lines are separated by '\n' with none trailing; an empty list yields an empty string, not
    // nullopt.
    if (!text.empty()) text += '\n';
    text += name + ": " + value;
  }
  return text;
}

std::string VerifySignedRequest(const ReceivedRequest& request, const KeyLookup& find_key) {
  const std::vector<std::string> authorization = request.header_values("authorization");
  if (authorization.empty()) return "missing Authorization header";
  // Only the first Authorization value is parsed.
  const std::optional<SignatureParams> params = ParseAuthorization(authorization.front());
  if (!params) return "malformed Authorization header";
  // An absent algorithm is accepted and treated as rsa-sha256.
  if (!params->algorithm.empty() && Lower(params->algorithm) != "rsa-sha256")
    return "unsupported algorithm " + params->algorithm;

  const std::vector<std::string> listed = SplitBlanks(Lower(params->headers));
  for (const char* required : {"(request-target)", "digest"}) {
    if (std::find(listed.begin(), listed.end(), required) == listed.end())
      return std::string("signed headers lack ") + required;
  }
  const std::vector<std::string> digests = request.header_values("digest");
  if (digests.size() != 1) return "expected exactly one digest header";
  const std::string expected = BodyDigest(request.body);
  const std::string& digest = digests.front();
  const size_t equals = digest.find('=');
  // The prefix before '=' matches in any case, while the part from '=' on must match exactly.
  // "sha-256=abc" passes when the expected value is "SHA-256=abc".
  if (equals == std::string::npos || Lower(digest.substr(0, equals)) != "sha-256" ||
      digest.substr(equals) != expected.substr(expected.find('=')))
    return "digest does not match the body";

  const std::shared_ptr<EVP_PKEY> key = find_key(params->key_id);
  if (!key) return "unknown keyId \"" + params->key_id + "\"";
  const std::optional<std::string> raw_signature = Base64DecodeAny(params->signature);
  // An empty decoded signature is refused here, before any RSA work.
  if (!raw_signature || raw_signature->empty()) return "signature is not Base64";

  std::string missing;
  const std::optional<std::string> signing_string = BuildSigningString(request, params->headers, &missing);
  // (request-target) and digest were checked above, so this reports another listed header such as
  // date.
  if (!signing_string) return "signed header " + missing + " is missing";
  if (!VerifyRsaSha256(key.get(), *signing_string, *raw_signature)) return "signature does not verify";
  // An empty string means the request verified.
  return {};
}

}  // namespace qvpa::gbsim
