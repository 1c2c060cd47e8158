// The till key store on POSIX systems: owner-only files in the user's state folder, the key
// sealed with AES-256-GCM under a key derived from this machine's id and the user's id (so a
// copy of the file opens on no other computer and for no other user). The file's mode is what
// keeps other users out; the sealing is what keeps the key from being written in clear.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "base/error.h"
#include "base/platform.h"
#include "base/text.h"
#include "satispay/key_store.h"

namespace qvpa {
namespace {

// Sealed bytes are laid out as a 12-byte GCM nonce, the ciphertext (the same length as the clear
// bytes), then a 16-byte tag. For example, 100 clear bytes become 128 sealed bytes.
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;

// Closes its descriptor on every exit path; copying is deleted so the same descriptor is never
// closed twice.
class ScopedFd {
 public:
  explicit ScopedFd(int aFd) : fd_(aFd) {}
  ~ScopedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* aContext) const { EVP_CIPHER_CTX_free(aContext); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

// Reads errno at the moment it is called, so callers must not let another call overwrite errno
// first.
[[noreturn]] void CannotWrite(const std::u16string& aPath) {
  throw EQVError(u"Till key store: cannot write " + aPath + u": " + FromUtf8(std::strerror(errno)));
}

[[noreturn]] void DoesNotOpen(std::u16string_view aKeyId) {
  throw EQVError(u"Till key store: the key of KeyID " + std::u16string(aKeyId) +
                 u" does not open here: it was sealed on another computer or for another user, or changed");
}

// Takes the first non-empty first line of either file; without one, both sealing and unsealing
// throw.
std::string MachineId() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::ifstream in(path);
    std::string id;
    if (in && std::getline(in, id) && !id.empty()) return id;
  }
  throw EQVError(u"Till key store: this computer has no machine id (/etc/machine-id) to seal keys with");
}

// The sealing key: SHA-256 of the machine id, the user id and the key id.
struct SealingKey {
  std::array<unsigned char, 32> bytes{};
  ~SealingKey() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};
void DeriveKey(std::u16string_view aKeyId, SealingKey& aKey) {
  // Fields are separated by newlines and use the effective user id. A different machine, user or
  // key id gives a different sealing key. The same inputs always give the same key, so only the
  // random nonce makes each seal differ.
  const std::string input = "QVPA till key\n" + MachineId() + "\n" + std::to_string(::geteuid()) + "\n" +
                            ToUtf8(aKeyId);
  unsigned int length = 0;
  if (EVP_Digest(input.data(), input.size(), aKey.bytes.data(), &length, EVP_sha256(), nullptr) != 1) {
    throw EQVError(u"Till key store: sealing failed");
  }
}

// The nonce pointer is read as 12 bytes, the default GCM IV length, which matches kNonceBytes.
CipherContext NewCipher(bool aEncrypt, const SealingKey& aKey, const unsigned char* aNonce) {
  CipherContext context(EVP_CIPHER_CTX_new());
  if (!context || EVP_CipherInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, aKey.bytes.data(), aNonce,
                                    aEncrypt ? 1 : 0) != 1) {
    throw EQVError(u"Till key store: sealing failed");
  }
  return context;
}

}  // namespace

// XDG_STATE_HOME is used only when it is an absolute path, otherwise HOME is. For example,
// HOME=/home/a gives "/home/a/.local/state/QVPA_SATISPAY_10/keys/".
std::u16string TillKeyFolder() {
  std::u16string base;
  if (const auto state = platform::EnvironmentVariable(u"XDG_STATE_HOME"); state && platform::IsAbsolutePath(*state)) {
    base = *state;
  } else if (const auto home = platform::EnvironmentVariable(u"HOME"); home && platform::IsAbsolutePath(*home)) {
    base = *home + u"/.local/state";
  } else {
    return {};
  }
  if (base.back() != u'/') base += u'/';
  return base + u"QVPA_SATISPAY_10/keys/";
}

namespace {

// The store's folder, made when missing: owner only from the start, never a moment in which
// others could list or open it. Empty when it cannot be made.
std::u16string MadeTillKeyFolder() {
  const std::u16string folder = TillKeyFolder();
  // Dropping the 5 characters "keys/" leaves the parent folders to CreateDirectories; the last
  // level is made here with mode 0700.
  if (folder.empty() || !platform::CreateDirectories(folder.substr(0, folder.size() - 5))) return {};
  const std::string path = ToUtf8(folder);
  // An existing folder is accepted. The chmod then sets 0700 exactly, both for a folder made
  // earlier with other modes and against the umask applied to mkdir.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return {};
  if (::chmod(path.c_str(), 0700) != 0) return {};
  return folder;
}

}  // namespace

void WriteTillKeyRecord(std::u16string_view aKeyId, const TillKeyRecord& aRecord) {
  const std::u16string folder = MadeTillKeyFolder();
  if (folder.empty()) {
    throw EQVError(u"Till key store: no state folder ($XDG_STATE_HOME or $HOME/.local/state) for the key");
  }
  const std::string path = ToUtf8(TillKeyPath(folder, aKeyId));
  // The temporary file sits in the same folder, so rename replaces the target in one step: a
  // reader sees the old file or the new one, never a partial one.
  std::string temporary = path + ".XXXXXX";
  // mkstemp makes the file with mode 0600.
  ScopedFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (fd.get() < 0) CannotWrite(FromUtf8(temporary));
  const std::string bytes = FormatTillKeyRecord(aRecord);
  // Sets the mode explicitly rather than relying on what mkostemp gave.
  bool written = ::fchmod(fd.get(), 0600) == 0;
  // Write loops until every byte is written: partial writes continue from where they stopped,
  // EINTR retries, and a zero-byte write counts as failure.
  for (size_t done = 0; written && done < bytes.size();) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) done += static_cast<size_t>(n);
  }
  // Flushes the data to disk before the rename makes the file visible under its final name.
  written = written && ::fsync(fd.get()) == 0;
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    // unlink may change errno, so the error from the failed step is saved and put back for
    // CannotWrite's message.
    const int error = errno;
    ::unlink(temporary.c_str());
    errno = error;
    CannotWrite(FromUtf8(path));
  }
}

std::string SealingName() { return "aes-256-gcm machine-id+uid"; }

std::vector<uint8_t> Seal(std::u16string_view aKeyId, std::span<const uint8_t> aClear) {
  SealingKey key;
  DeriveKey(aKeyId, key);
  // The vector is sized in advance for the nonce, the ciphertext and the tag; each of the three is
  // written into its own slice.
  std::vector<uint8_t> sealed(kNonceBytes + aClear.size() + kTagBytes);
  if (RAND_bytes(sealed.data(), static_cast<int>(kNonceBytes)) != 1) {
    throw EQVError(u"Till key store: sealing failed");
  }
  CipherContext context = NewCipher(true, key, sealed.data());
  int length = 0;
  if (EVP_CipherUpdate(context.get(), sealed.data() + kNonceBytes, &length, aClear.data(),
                       static_cast<int>(aClear.size())) != 1 ||
      EVP_CipherFinal_ex(context.get(), sealed.data() + kNonceBytes + length, &length) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes),
                          sealed.data() + kNonceBytes + aClear.size()) != 1) {
    throw EQVError(u"Till key store: sealing failed");
  }
  return sealed;
}

std::vector<uint8_t> Unseal(std::u16string_view aKeyId, std::span<const uint8_t> aSealed) {
  // A size of 28 or less cannot hold a nonce, a tag and at least one ciphertext byte; an empty
  // clear text therefore never opens.
  if (aSealed.size() <= kNonceBytes + kTagBytes) DoesNotOpen(aKeyId);
  SealingKey key;
  DeriveKey(aKeyId, key);
  const size_t size = aSealed.size() - kNonceBytes - kTagBytes;
  std::vector<uint8_t> clear(size);
  CipherContext context = NewCipher(false, key, aSealed.data());
  std::array<unsigned char, kTagBytes> tag{};
  std::memcpy(tag.data(), aSealed.data() + kNonceBytes + size, kTagBytes);
  int length = 0;
  const bool opened =
      EVP_CipherUpdate(context.get(), clear.data(), &length, aSealed.data() + kNonceBytes,
                       static_cast<int>(size)) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag.data()) == 1 &&
      EVP_CipherFinal_ex(context.get(), clear.data() + length, &length) == 1;
  if (!opened) {
    // Decrypted bytes that failed the tag check are wiped before the error is thrown.
    OPENSSL_cleanse(clear.data(), clear.size());
    DoesNotOpen(aKeyId);
  }
  return clear;
}

}  // namespace qvpa
