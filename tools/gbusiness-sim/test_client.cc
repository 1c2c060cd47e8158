/*
 * Computes what a signing client sends, using OpenSSL alone. A generated RSA key keeps its public
 * half as SubjectPublicKeyInfo PEM; alongside it come a SHA-256 body digest and a date.
 * SignedHeaders ties these together: it takes the date from the options or the clock and hashes
 * the body. It then builds the signing string for the default header list or a custom one, signs
 * it with RSA SHA-256, and base64-encodes the result, as base64url without padding when asked.
 */
#include "tools/gbusiness-sim/test_client.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <sstream>
#include <memory>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/encoder.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

namespace qvpa::gbsim::testing {

namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct EncoderFree {
  void operator()(OSSL_ENCODER_CTX* ctx) const { OSSL_ENCODER_CTX_free(ctx); }
};

std::string Encode(EVP_PKEY* key, int selection, const char* structure) {
  std::unique_ptr<OSSL_ENCODER_CTX, EncoderFree> ctx(
      OSSL_ENCODER_CTX_new_for_pkey(key, selection, "PEM", structure, nullptr));
  unsigned char* data = nullptr;
  size_t length = 0;
  // A missing context and a failed encoding both throw; the encoder allocates data, which is freed
  // once it is copied into out.
  if (!ctx || OSSL_ENCODER_to_data(ctx.get(), &data, &length) != 1) throw std::runtime_error("encode");
  std::string out(reinterpret_cast<char*>(data), length);
  OPENSSL_free(data);
  return out;
}

std::string StandardBase64(const std::string& bytes) {
  // EVP_EncodeBlock writes four characters for every three bytes, rounded up, plus a NUL. For a
  // 32-byte hash that is 44 + 1, and the resize drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace

TestKey TestKey::Generate(int bits) {
  TestKey key;
  key.key_ = std::shared_ptr<EVP_PKEY>(EVP_RSA_gen(static_cast<unsigned>(bits)), EVP_PKEY_free);
  if (!key.key_) throw std::runtime_error("RSA key generation failed");
  key.public_pem_ = Encode(key.key_.get(), EVP_PKEY_PUBLIC_KEY, "SubjectPublicKeyInfo");
  return key;
}

std::string TestKey::pkcs1_public_pem() const {
  // type-specific encodes an RSA key in the PKCS#1 form, unlike the SubjectPublicKeyInfo kept in
  // public_pem_, and it is encoded anew on each call.
  return Encode(key_.get(), EVP_PKEY_PUBLIC_KEY, "type-specific");
}

std::string TestKey::private_pem() const { return Encode(key_.get(), EVP_PKEY_KEYPAIR, "type-specific"); }

std::string TestKey::Sign(const std::string& data) const {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  size_t length = 0;
  // The first EVP_DigestSign, given no buffer, only reports the largest signature length; the
  // second call signs, and the resize keeps the length actually written.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(data.data()),
                     data.size()) != 1)
    throw std::runtime_error("sign");
  std::string signature(length, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1)
    throw std::runtime_error("sign");
  signature.resize(length);
  return signature;
}

std::string ClientDigest(const std::string& body) {
  unsigned char hash[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(body.data()), body.size(), hash);
  return "SHA-256=" + StandardBase64(std::string(reinterpret_cast<char*>(hash), sizeof hash));
}

// The machine's clock as a client writes it in the date header (C locale names, UTC).
std::string ClientDateNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[40];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S +0000", &utc);
  return text;
}

std::string ClientSigningString(const std::string& method, const std::string& target, const std::string& host,
                                const std::string& date, const std::string& digest) {
  std::string lower = method;
  // The method goes in lower case, so POST to /v1/x gives the first line "(request-target): post
  // /v1/x".
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return "(request-target): " + lower + " " + target + "\nhost: " + host + "\ndate: " + date +
         "\ndigest: " + digest;
}

httplib::Headers SignedHeaders(const TestKey& key, const SignOptions& options, const std::string& method,
                               const std::string& target, const std::string& body) {
  const std::string date = options.date.empty() ? ClientDateNow() : options.date;
  const std::string digest = ClientDigest(body);
  // The usual list signs the usual string; another list signs its own lines, in its order.
  std::string signing = ClientSigningString(method, target, options.host, date, digest);
  // The list is compared with a default SignOptions, so any other list takes this branch, even the
  // same names in another order. Names are split on whitespace, and a name outside the four known
  // ones makes at throw std::out_of_range. For example, "date host" signs "date: D", a newline,
  // then "host: H".
  if (options.header_list != SignOptions{}.header_list) {
    std::string lower = method;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const std::map<std::string, std::string> values = {
        {"(request-target)", lower + " " + target}, {"host", options.host}, {"date", date}, {"digest", digest}};
    signing.clear();
    std::istringstream names(options.header_list);
    for (std::string name; names >> name;) {
      if (!signing.empty()) signing += "\n";
      signing += name + ": " + values.at(name);
    }
  }
  std::string signature = StandardBase64(key.Sign(signing));
  if (options.url_safe) {
    std::replace(signature.begin(), signature.end(), '+', '-');
    std::replace(signature.begin(), signature.end(), '/', '_');
    // base64url carries no padding, so trailing '=' are cut. A 256-byte RSA-2048 signature is 344
    // standard characters ending in two '=', and 342 here.
    signature.erase(signature.find_last_not_of('=') + 1);
  }
  // header_list is repeated exactly as given, so the server can rebuild which lines were signed
  // and in which order.
  return {{"host", options.host},
          {"date", date},
          {"digest", digest},
          {"Authorization", "Signature keyId=\"" + options.key_id +
                                "\", algorithm=\"rsa-sha256\", headers=\"" + options.header_list +
                                "\", signature=\"" + signature + "\""}};
}

}  // namespace qvpa::gbsim::testing
