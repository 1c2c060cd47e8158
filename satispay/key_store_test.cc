// The store of the till's own keys: what its file holds, that its sealing opens only for the
// key id, this computer and this user, and which key then signs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/error.h"
#include "base/text.h"
#include "satispay/key_store.h"
#include "satispay/rsa.h"
#include "satispay/signing_key.h"

namespace qvpa {
namespace {

// Each test gets its own XDG_STATE_HOME, named by process id and test name, so concurrent runs do
// not share a store. The folder is removed afterwards.
class TillKeyStoreTest : public ::testing::Test {
 protected:
  TillKeyStoreTest()
      : state_(std::filesystem::temp_directory_path() /
               ("qvpa-key-store-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    setenv("XDG_STATE_HOME", state_.c_str(), 1);
  }
  // Leaves XDG_STATE_HOME unset afterwards, not restored to any earlier value.
  ~TillKeyStoreTest() override {
    unsetenv("XDG_STATE_HOME");
    std::error_code ignored;
    std::filesystem::remove_all(state_, ignored);
  }

  static std::string ReadAll(const std::filesystem::path& aPath) {
    std::ifstream in(aPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // A view into aText; it is valid only while that string lives.
  static std::span<const uint8_t> Bytes(const std::string& aText) {
    return std::span(reinterpret_cast<const uint8_t*>(aText.data()), aText.size());
  }

  std::filesystem::path state_;
};

TEST_F(TillKeyStoreTest, FileHoldsTheSealedKeyOwnerOnlyAndNoPem) {
  const TRSAPrivateKey key = TRSAPrivateKey::Generate(1024);
  KeepTillKey(u"KID-1", key);

  const std::filesystem::path folder = state_ / "QVPA_SATISPAY_10" / "keys";
  const std::filesystem::path file = folder / "KID-1.key";
  // Ties TillKeyPath and TillKeyFolder to the layout on disk that the test checks.
  ASSERT_EQ(FromUtf8(file.string()), TillKeyPath(TillKeyFolder(), u"KID-1"));
  const std::string bytes = ReadAll(file);
  EXPECT_EQ(bytes.find("-----BEGIN"), std::string::npos);
  EXPECT_EQ(bytes.find("PRIVATE"), std::string::npos);
  // Not the clear key in another form either: no 32 bytes of its DER appear in the file.
  const SecretBytes clear = key.PrivateKeyBytes();
  // Compares 32-byte chunks at steps of 32. A final piece shorter than 32 bytes is not searched
  // for.
  for (size_t at = 0; at + 32 <= clear.View().size(); at += 32) {
    const std::string chunk(reinterpret_cast<const char*>(clear.View().data()) + at, 32);
    ASSERT_EQ(bytes.find(chunk), std::string::npos) << "clear key bytes at " << at;
  }

  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  // Masks to the permission and special bits, so the file type bits do not take part in the
  // comparison.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);

  const std::optional<TillKeyRecord> record = ParseTillKeyRecord(bytes);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->key_id, "KID-1");
  EXPECT_EQ(record->public_sha256, PublicKeyFingerprint(key));
  EXPECT_EQ(record->public_sha256.size(), 64u);
  EXPECT_EQ(record->sealing, SealingName());
  // Formatting the parsed record reproduces the file byte for byte.
  EXPECT_EQ(FormatTillKeyRecord(*record), bytes);
}

TEST_F(TillKeyStoreTest, RequestsOfTheKeyIdAreSignedWithTheOwnKey) {
  const TRSAPrivateKey key = TRSAPrivateKey::Generate(1024);
  KeepTillKey(u"KID-2", key);
  const SigningKey own = SigningKeyFor(u"KID-2");
  EXPECT_TRUE(own.own);
  const std::string text = "(request-target): get /g_business/v1/payments";
  const std::vector<uint8_t> signature = own.key->Sign(Bytes(text), TRSAAlgorithm::RS256);
  // Verifying with the generated key's public half shows that the key loaded from the store is the
  // one that was kept.
  EXPECT_TRUE(TRSA::Verify(Bytes(text), signature, Bytes(key.PublicKeyPem()), TRSAAlgorithm::RS256));

  // Another key id, or the same one in another user's store: the built-in key.
  EXPECT_FALSE(SigningKeyFor(u"KID-3").own);
  EXPECT_FALSE(NoOwnKeyHint(u"KID-3").empty());
  EXPECT_TRUE(NoOwnKeyHint(u"KID-2").empty());
  // Pointing at another state folder is a different store; the record kept earlier is then not
  // found.
  setenv("XDG_STATE_HOME", (state_ / "elsewhere").c_str(), 1);
  EXPECT_FALSE(FindTillKeyRecord(u"KID-2"));
}

TEST_F(TillKeyStoreTest, SealedBytesOpenOnlyForTheirKeyIdAndUnchanged) {
  const std::string clear = "the private key's bytes";
  const std::vector<uint8_t> sealed = Seal(u"KID-4", Bytes(clear));
  const std::vector<uint8_t> opened = Unseal(u"KID-4", sealed);
  EXPECT_EQ(std::string(opened.begin(), opened.end()), clear);
  EXPECT_THROW(Unseal(u"KID-5", sealed), EQVError);
  // Flips a bit in the nonce, in the middle of the sealed bytes and in the tag; each one has to
  // make Unseal throw.
  for (const size_t at : {size_t{0}, sealed.size() / 2, sealed.size() - 1}) {
    std::vector<uint8_t> changed = sealed;
    changed[at] ^= 0x01;
    EXPECT_THROW(Unseal(u"KID-4", changed), EQVError) << "byte " << at;
  }
  // 20 bytes are fewer than the nonce and the tag together.
  EXPECT_THROW(Unseal(u"KID-4", std::span(sealed).first(20)), EQVError);
}

// Another user of the computer can neither open the file nor unseal a copy of its bytes.
TEST_F(TillKeyStoreTest, AnotherUserCannotReadOrUnsealIt) {
  // Switching to another user id needs root.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  KeepTillKey(u"KID-6", TRSAPrivateKey::Generate(1024));
  const std::filesystem::path file = state_ / "QVPA_SATISPAY_10" / "keys" / "KID-6.key";
  const std::optional<TillKeyRecord> record = ParseTillKeyRecord(ReadAll(file));
  ASSERT_TRUE(record);
  // Opens the temporary state folder to everyone, so the child is stopped only by the modes the
  // store itself sets.
  std::filesystem::permissions(state_, std::filesystem::perms::all);  // the parents stay passable
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    const bool read = static_cast<bool>(std::ifstream(file, std::ios::binary));
    bool unsealed = true;
    try {
      // Another effective user id derives a different sealing key, so the tag check fails and this
      // throws.
      Unseal(u"KID-6", record->sealed);
    } catch (const EQVError&) {
      unsealed = false;
    }
    _exit(read ? 1 : unsealed ? 2 : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the file could be read, 2: the copy unsealed, 3: no other user";
}

TEST(TillKeyPath, KeepsLettersDigitsAndDashOnly) {
  const struct {
    const char16_t* key_id;
    const char16_t* file;
  } cases[] = {
      {u"cqxt6667mt2fnw0x5fn90ji6zl9mmqequeun1j2p", u"/s/cqxt6667mt2fnw0x5fn90ji6zl9mmqequeun1j2p.key"},
      {u"A-b-9", u"/s/A-b-9.key"},
      {u"../etc/x", u"/s/_002e_002e_002fetc_002fx.key"},
      {u"a_b", u"/s/a_005fb.key"},
      {u"\u00e9\\", u"/s/_00e9_005c.key"},
  };
  // The store folder has to end with a separator, since the file name is appended to it directly.
  for (const auto& c : cases) EXPECT_EQ(TillKeyPath(u"/s/", c.key_id), c.file) << ToUtf8(c.key_id);
}

TEST(TillKeyRecord, MalformedHeadsAreNoRecord) {
  // Cases: empty bytes, format number 2, a missing public-sha256 line, no sealed bytes after the
  // empty line, and no empty line before the sealed bytes.
  for (const char* bytes : {"", "QVPA-TILL-KEY 2\nkey-id a\npublic-sha256 b\nsealing c\n\nX",
                            "QVPA-TILL-KEY 1\nkey-id a\nsealing c\n\nX",
                            "QVPA-TILL-KEY 1\nkey-id a\npublic-sha256 b\nsealing c\n\n",
                            "QVPA-TILL-KEY 1\nkey-id a\npublic-sha256 b\nsealing c\nX"}) {
    EXPECT_FALSE(ParseTillKeyRecord(bytes)) << bytes;
  }
}

}  // namespace
}  // namespace qvpa
