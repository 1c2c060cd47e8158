/*
 * Sets up the simulator's TLS files: a local certificate authority and a server certificate signed
 * by it, both with P-256 keys and SHA-256 signatures, stored as PEM in one folder.
 * GenerateTlsFiles first tries to reuse an authority already in the folder, if its key matches and
 * it stays valid for more than a day. Otherwise it writes a new self-signed authority. It then
 * always makes a fresh server key and certificate. Every OpenSSL failure goes through Fail and
 * becomes a std::runtime_error naming the step.
 */
#include "tools/gbusiness-sim/tls_certs.h"


#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "tools/gbusiness-sim/sim_platform.h"

namespace qvpa::gbsim {

namespace {

struct PKeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct ExtensionFree {
  void operator()(X509_EXTENSION* ext) const { X509_EXTENSION_free(ext); }
};
using Key = std::unique_ptr<EVP_PKEY, PKeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;

// ERR_get_error takes the earliest queued OpenSSL error; the rest are cleared so that a later
// failure does not report them.
[[noreturn]] void Fail(const std::string& step) {
  char reason[256] = "";
  ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
  ERR_clear_error();
  throw std::runtime_error("TLS setup: " + step + " failed: " + reason);
}

void Check(int result, const char* step) {
  if (result != 1) Fail(step);
}

Key NewKey() {
  Key key(EVP_EC_gen("P-256"));
  if (!key) Fail("key generation");
  return key;
}

void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, ExtensionFree> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  if (!ext) Fail("extension " + value);
  Check(X509_add_ext(cert, ext.get(), -1), "adding an extension");
}

Cert NewCertificate(EVP_PKEY* key, const std::string& common_name, X509* issuer, EVP_PKEY* issuer_key,
                    bool is_ca, const std::string& alt_names) {
  Cert cert(X509_new());
  if (!cert) Fail("certificate allocation");
  Check(X509_set_version(cert.get(), 2), "version");
  unsigned char serial[16];
  Check(RAND_bytes(serial, sizeof serial), "serial number");
  // Clearing the top bit keeps the 128-bit serial positive as a DER integer.
  serial[0] &= 0x7F;
  std::unique_ptr<BIGNUM, decltype(&BN_free)> bn(BN_bin2bn(serial, sizeof serial, nullptr), BN_free);
  if (!bn || BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get())) == nullptr) Fail("serial number");
  // The certificate is valid from an hour ago, so a peer whose clock runs a little behind still
  // accepts it, and for 30 days ahead.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
  Check(X509_set_pubkey(cert.get(), key), "public key");
  X509_NAME* name = X509_get_subject_name(cert.get());
  Check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0),
        "subject name");
  // With no issuer, the certificate names itself as issuer and is signed with its own key further
  // down.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  Check(X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)), "issuer name");
  if (is_ca) {
    // pathlen:0 lets the authority sign only end-entity certificates, such as the server's.
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    AddExtension(cert.get(), signer, NID_subject_alt_name, alt_names);
  }
  AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  // This is added after the subject key identifier. For the self-signed authority, whose signer is
  // this same certificate, that identifier is then already present when keyid:always looks at the
  // signer.
  AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  if (X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) == 0) Fail("signing");
  return cert;
}

std::string AltNames(const std::vector<std::string>& extra_names) {
  std::string names = "DNS:localhost,IP:127.0.0.1,IP:::1";
  for (const std::string& n : extra_names) {
    ASN1_OCTET_STRING* address = a2i_IPADDRESS(n.c_str());
    const bool is_ip = address != nullptr;
    ASN1_OCTET_STRING_free(address);
    names += (is_ip ? ",IP:" : ",DNS:") + n;
  }
  return names;
}

std::unique_ptr<std::FILE, platform::FileClose> OpenForWrite(const std::string& path, bool secret) {
  // CreateFileForWrite creates exclusively and fails on an existing file, so any earlier file at
  // the path is removed first.
  std::filesystem::remove(path);
  // The key file is created private: no moment where others may read it.
  std::unique_ptr<std::FILE, platform::FileClose> file = platform::CreateFileForWrite(path, secret);
  if (!file) throw std::runtime_error("TLS setup: cannot write " + path);
  return file;
}

void WriteCert(const std::string& path, X509* cert) {
  auto file = OpenForWrite(path, false);
  // The file is closed, and so flushed, when it leaves scope at the end of this function.
  Check(PEM_write_X509(file.get(), cert), "writing a certificate");
}

// The authority kept in the folder (its certificate and key, the key matching, still valid for a
// day); null when there is none to keep, and then a new one is made.
Cert ReadKeptAuthority(const std::string& cert_path, const std::string& key_path, Key& key) {
  std::unique_ptr<std::FILE, platform::FileClose> cert_file(std::fopen(cert_path.c_str(), "rb"));
  std::unique_ptr<std::FILE, platform::FileClose> key_file(std::fopen(key_path.c_str(), "rb"));
  if (!cert_file || !key_file) return nullptr;
  Cert cert(PEM_read_X509(cert_file.get(), nullptr, nullptr, nullptr));
  Key read(PEM_read_PrivateKey(key_file.get(), nullptr, nullptr, nullptr));
  // A failed PEM read leaves errors queued; clearing them keeps a later Fail from reporting them.
  ERR_clear_error();
  if (!cert || !read || X509_check_private_key(cert.get(), read.get()) != 1 ||
      X509_cmp_time(X509_get0_notAfter(cert.get()), nullptr) <= 0) {
    ERR_clear_error();
    return nullptr;
  }
  std::time_t tomorrow = std::time(nullptr) + 86'400;
  // X509_cmp_time is positive only when notAfter lies after the given time, so an authority that
  // expires within the next 86,400 seconds is replaced.
  if (X509_cmp_time(X509_get0_notAfter(cert.get()), &tomorrow) <= 0) return nullptr;
  key = std::move(read);
  return cert;
}

}  // namespace

TlsFiles GenerateTlsFiles(const std::string& directory, const std::vector<std::string>& extra_names) {
  std::error_code error;
  // Errors are ignored here; what decides is whether a folder exists afterwards, so an existing
  // folder is fine.
  std::filesystem::create_directories(directory, error);
  if (!std::filesystem::is_directory(directory)) throw std::runtime_error("TLS setup: no folder " + directory);
  const std::filesystem::path folder(directory);
  TlsFiles files{(folder / "ca.pem").string(), (folder / "server.pem").string(),
                 (folder / "server-key.pem").string()};

  // The authority of a kept folder is kept: a till that trusts it goes on trusting the
  // simulator after a restart. The server certificate is made anew (the names may differ).
  const std::string ca_key_file = (folder / "ca-key.pem").string();
  Key ca_key;
  Cert ca = ReadKeptAuthority(files.ca_file, ca_key_file, ca_key);
  // A new authority overwrites both ca.pem and ca-key.pem, so a till that trusted the old one must
  // take the new ca.pem.
  if (!ca) {
    ca_key = NewKey();
    ca = NewCertificate(ca_key.get(), "gbusiness-sim local CA", nullptr, nullptr, true, "");
    WriteCert(files.ca_file, ca.get());
    auto ca_key_out = OpenForWrite(ca_key_file, true);
    Check(PEM_write_PrivateKey(ca_key_out.get(), ca_key.get(), nullptr, nullptr, 0, nullptr, nullptr),
          "writing the authority's key");
  }
  Key server_key = NewKey();
  // The server certificate is signed with the authority's key, whether kept or new, and it names
  // localhost plus the extra names.
  Cert server = NewCertificate(server_key.get(), "localhost", ca.get(), ca_key.get(), false, AltNames(extra_names));

  WriteCert(files.cert_file, server.get());
  // Both private keys are written unencrypted, with secret set so the file is private from the
  // moment it is created.
  auto key_file = OpenForWrite(files.key_file, true);
  Check(PEM_write_PrivateKey(key_file.get(), server_key.get(), nullptr, nullptr, 0, nullptr, nullptr),
        "writing the server key");
  return files;
}

}  // namespace qvpa::gbsim
