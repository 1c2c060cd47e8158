/*
 * Maps a key id to a file name in the store, writes and reads the text head of a key file, and
 * loads a key id's record from the store. FormatTillKeyRecord and ParseTillKeyRecord are inverses.
 * FindTillKeyRecord accepts a file only when the key id recorded inside it matches the one asked
 * for.
 */
#include "satispay/key_store.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/text.h"

namespace qvpa {
namespace {

// Includes the format number and the newline, so a head saying "QVPA-TILL-KEY 2" does not parse.
constexpr std::string_view kMagic = "QVPA-TILL-KEY 1\n";

bool KeptInName(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-';
}

// The value of "<name> <value>\n" at the start of aRest; moves aRest past the line.
std::optional<std::string> TakeLine(std::string_view& aRest, std::string_view aName) {
  const size_t end = aRest.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view line = aRest.substr(0, end);
  // The name must be followed by a blank. A line such as "key-idX 1" or a bare "key-id" is
  // rejected, while "key-id " is accepted with an empty value.
  if (!line.starts_with(aName) || line.size() <= aName.size() || line[aName.size()] != ' ') return std::nullopt;
  aRest.remove_prefix(end + 1);
  return std::string(line.substr(aName.size() + 1));
}

}  // namespace

std::u16string TillKeyPath(std::u16string_view aFolder, std::u16string_view aKeyId) {
  static constexpr char16_t kHex[] = u"0123456789abcdef";
  std::u16string path(aFolder);
  for (const char16_t c : aKeyId) {
    if (KeptInName(c)) {
      path += c;
      continue;
    }
    path += u'_';
    // Four hex digits, from the highest nibble down. For example, '.' (0x2E) becomes "_002e". '_'
    // is escaped too, so an escape never collides with a kept character, and '/' or '.' can never
    // leave the folder.
    for (int shift = 12; shift >= 0; shift -= 4) path += kHex[(c >> shift) & 0xF];
  }
  return path + u".key";
}

std::string FormatTillKeyRecord(const TillKeyRecord& aRecord) {
  std::string bytes(kMagic);
  bytes += "key-id " + aRecord.key_id + "\n";
  bytes += "public-sha256 " + aRecord.public_sha256 + "\n";
  bytes += "sealing " + aRecord.sealing + "\n\n";
  bytes.append(aRecord.sealed.begin(), aRecord.sealed.end());
  return bytes;
}

std::optional<TillKeyRecord> ParseTillKeyRecord(std::string_view aBytes) {
  if (!aBytes.starts_with(kMagic)) return std::nullopt;
  std::string_view rest = aBytes.substr(kMagic.size());
  TillKeyRecord record;
  auto key_id = TakeLine(rest, "key-id");
  auto fingerprint = key_id ? TakeLine(rest, "public-sha256") : std::nullopt;
  // The fields must appear in this fixed order; each one is read only if the one before it was
  // found.
  auto sealing = fingerprint ? TakeLine(rest, "sealing") : std::nullopt;
  // After the head comes the empty line and at least one sealed byte; a file that ends right after
  // the empty line is no record.
  if (!sealing || !rest.starts_with('\n') || rest.size() < 2) return std::nullopt;
  record.key_id = std::move(*key_id);
  record.public_sha256 = std::move(*fingerprint);
  record.sealing = std::move(*sealing);
  record.sealed.assign(rest.begin() + 1, rest.end());
  return record;
}

std::optional<TillKeyRecord> FindTillKeyRecord(std::u16string_view aKeyId) {
  if (aKeyId.empty()) return std::nullopt;
  const std::u16string folder = TillKeyFolder();
  if (folder.empty()) return std::nullopt;
  std::ifstream in(std::filesystem::path(TillKeyPath(folder, aKeyId)), std::ios::binary);
  if (!in) return std::nullopt;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::optional<TillKeyRecord> record = ParseTillKeyRecord(bytes);
  // A file whose recorded key id differs from the one asked for, such as one copied under another
  // name, counts as absent.
  if (!record || record->key_id != ToUtf8(aKeyId)) return std::nullopt;
  return record;
}

}  // namespace qvpa
