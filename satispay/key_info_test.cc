/*
 * Tests FindKeyInfo on a bare key line and on a line buried in binary module bytes, the wording
 * DescribeKey produces, and the built-in resources. For the resources, the test computes with
 * OpenSSL the SHA-256 of the built-in public key's DER and compares it with the fingerprint in the
 * built-in key information line.
 */
#include "satispay/key_info.h"

#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "base/text.h"
#include "satispay/module_resources.h"

namespace qvpa {
namespace {

// Two different valid fingerprints, 64 lower-case hex digits each, so a case can show which of two
// copies was found.
const std::string kHex(64, 'a');
const std::string kOtherHex = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The module-file case is built with explicit lengths because it holds NUL bytes. Its first line
// is skipped because "xyz" is not a fingerprint, so the first well-formed line wins. The rejected
// cases check that the kind, the digit count and the lower case are all enforced.
TEST(KeyInfoTest, FindsTheLineInAnyBytes) {
  const struct {
    std::string bytes;
    const char* kind;  // nullptr: no key information
    std::string fingerprint;
  } cases[] = {
      {"QVPA-KEY-INFO development " + kHex + "\r\n", "development", kHex},
      {"QVPA-KEY-INFO product " + kOtherHex, "product", kOtherHex},
      // Inside a module file: binary bytes around it, a damaged copy before it.
      {std::string("MZ\0\x90", 4) + "QVPA-KEY-INFO product xyz\0" + "QVPA-KEY-INFO product " + kOtherHex +
           std::string("\0\0", 2),
       "product", kOtherHex},
      {"QVPA-KEY-INFO testing " + kHex, nullptr, ""},                // unknown kind
      {"QVPA-KEY-INFO product " + kHex.substr(1), nullptr, ""},      // 63 digits
      {"QVPA-KEY-INFO product " + kHex + "0", nullptr, ""},          // 65 digits
      {"QVPA-KEY-INFO product " + std::string(64, 'A'), nullptr, ""},  // upper case
      {"QVPA-KEY-INFO product", nullptr, ""},
      {"", nullptr, ""},
  };
  for (const auto& c : cases) {
    const auto key = FindKeyInfo(c.bytes);
    // A null kind means the bytes must yield no key information at all.
    if (c.kind == nullptr) {
      EXPECT_FALSE(key.has_value()) << c.bytes;
      continue;
    }
    // ASSERT rather than EXPECT, so the loop stops before dereferencing an empty optional.
    ASSERT_TRUE(key.has_value()) << c.bytes;
    EXPECT_EQ(key->kind, c.kind) << c.bytes;
    EXPECT_EQ(key->fingerprint, c.fingerprint) << c.bytes;
  }
}

TEST(KeyInfoTest, DescriptionSaysWhetherItIsTheProductKey) {
  const std::string development = DescribeKey({"development", kHex});
  const std::string product = DescribeKey({"product", kHex});
  EXPECT_NE(development.find("development key"), std::string::npos) << development;
  EXPECT_NE(development.find("not the product key"), std::string::npos) << development;
  // The product key's description must not contain the word "development" anywhere.
  EXPECT_EQ(product.find("development"), std::string::npos) << product;
  for (const std::string& text : {development, product}) {
    EXPECT_TRUE(text.ends_with("public key SHA-256 " + kHex)) << text;
  }
}

// Gives lower-case hex, two digits per digest byte: 32 SHA-256 bytes become the 64 digits the key
// line carries. The buffer of 3 holds two digits plus the terminator.
std::string Sha256Hex(const unsigned char* aData, size_t aSize) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(aData, aSize, digest, &length, EVP_sha256(), nullptr), 1);
  std::string hex;
  char digit[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(digit, sizeof digit, "%02x", digest[i]);
    hex += digit;
  }
  return hex;
}

// The line built in names the pair built in: the SHA-256 of its public key's DER, and the
// kind this build was configured for.
TEST(KeyInfoTest, BuiltInLineNamesTheBuiltInPublicKey) {
  const auto key = FindKeyInfo(ToUtf8(LoadResourceText(u"satispay_keyinfo")));
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->kind, QVPA_KEY_KIND);

  const std::string pem = ToUtf8(LoadResourceText(u"satispay_publickey"));
  // The PEM text is read from memory; the deleters free the BIO and the key on every exit,
  // including a failed ASSERT.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                 BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> public_key(
      PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  ASSERT_NE(public_key, nullptr);
  unsigned char* der = nullptr;
  // With a null output pointer, i2d_PUBKEY allocates the DER buffer itself, and that buffer has to
  // be released with OPENSSL_free.
  const int der_size = i2d_PUBKEY(public_key.get(), &der);
  ASSERT_GT(der_size, 0);
  EXPECT_EQ(key->fingerprint, Sha256Hex(der, static_cast<size_t>(der_size)));
  OPENSSL_free(der);
}

}  // namespace
}  // namespace qvpa
