// The store of the till's own signing keys: one file per key id, holding the private half of
// a key pair made on this computer, sealed so that it is of no use as a copy elsewhere.
//
// File <folder>/<key id>.key, a text head and the sealed bytes after it (no PEM anywhere):
//   QVPA-TILL-KEY 1
//   key-id <key id>
//   public-sha256 <SHA-256 of the public key's DER (SubjectPublicKeyInfo), 64 hex digits>
//   sealing <how the bytes are sealed: dpapi-machine, or aes-256-gcm machine-id+uid>
//   <empty line>
//   <sealed private key bytes>
// Folder: on Windows %ProgramData%\QVPA_SATISPAY_10\keys\ (every user of the till may read a
// key file, only its creator, administrators and the system may change it); elsewhere
// $XDG_STATE_HOME/QVPA_SATISPAY_10/keys/, else ~/.local/state/QVPA_SATISPAY_10/keys/ (the
// folder and each file readable by their owner only).
// Nothing here logs, and nothing writes the clear private bytes anywhere but into Seal.
#ifndef QVPA_SATISPAY_KEY_STORE_H_
#define QVPA_SATISPAY_KEY_STORE_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qvpa {

struct TillKeyRecord {
  std::string key_id;
  std::string public_sha256;       // 64 lower-case hex digits
  std::string sealing;             // what SealingName() gave when it was written
  std::vector<uint8_t> sealed;     // Seal's output
};

// The store's folder, ending with a path separator (made only when a key is written); empty
// when this computer gives no place for it (no state folder, no ProgramData).
std::u16string TillKeyFolder();
// The file of aKeyId in aFolder: letters, digits and '-' of the key id kept, any other
// character written as _xxxx (its UTF-16 code in hex), then ".key".
std::u16string TillKeyPath(std::u16string_view aFolder, std::u16string_view aKeyId);

// The file's bytes for a record, and the record in a file's bytes (empty when they are not one).
std::string FormatTillKeyRecord(const TillKeyRecord& aRecord);
std::optional<TillKeyRecord> ParseTillKeyRecord(std::string_view aBytes);

// The record of aKeyId in the store; empty when the store holds none (or no store exists).
// Reads the file only: nothing is unsealed.
std::optional<TillKeyRecord> FindTillKeyRecord(std::u16string_view aKeyId);
// Writes the record as aKeyId's file, whole or not at all (a temporary name, then renamed),
// with the store's access rules. Throws EQVError with the reason.
void WriteTillKeyRecord(std::u16string_view aKeyId, const TillKeyRecord& aRecord);

// This platform's sealing: its name for the file's head, and the sealing itself. The sealed
// bytes open only on this computer (and, off Windows, for this user) and only for aKeyId.
// Both throw EQVError with the reason; Unseal when the bytes were sealed elsewhere or changed.
std::string SealingName();
std::vector<uint8_t> Seal(std::u16string_view aKeyId, std::span<const uint8_t> aClear);
std::vector<uint8_t> Unseal(std::u16string_view aKeyId, std::span<const uint8_t> aSealed);

}  // namespace qvpa

#endif  // QVPA_SATISPAY_KEY_STORE_H_
