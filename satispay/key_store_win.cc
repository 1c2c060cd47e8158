// The till key store on Windows: files in the machine folder the DLL falls back to for its
// logs (%ProgramData%\QVPA_SATISPAY_10\keys\), the key sealed by DPAPI for this computer
// (CryptProtectData, machine scope: every user of the till may unseal it, on no other
// computer), each file with an access list that lets every local user read it and only the
// system, administrators and the user who made it change it.
#include <windows.h>
#include <dpapi.h>
#include <sddl.h>

#include <memory>
#include <string>
#include <type_traits>

#include "base/error.h"
#include "base/platform.h"
#include "base/text.h"
#include "satispay/key_store.h"

namespace qvpa {
namespace {

struct HandleCloser {
  void operator()(HANDLE aHandle) const {
    if (aHandle != INVALID_HANDLE_VALUE && aHandle != nullptr) CloseHandle(aHandle);
  }
};
using ScopedHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;
struct LocalCloser {
  void operator()(void* aBlock) const { LocalFree(aBlock); }
};
template <typename T>
using LocalBlock = std::unique_ptr<T, LocalCloser>;

const wchar_t* Wide(const std::u16string& aText) { return reinterpret_cast<const wchar_t*>(aText.c_str()); }

std::u16string LastError() { return IntToStr(static_cast<int64_t>(GetLastError())); }

[[noreturn]] void CannotWrite(const std::u16string& aPath) {
  throw EQVError(u"Till key store: cannot write " + aPath + u" (error " + LastError() + u")");
}

// The string form of this process's user SID ("S-1-5-21-..."); empty when it cannot be read.
std::u16string CurrentUserSid() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
  ScopedHandle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::unique_ptr<BYTE[]> buffer = std::make_unique<BYTE[]>(size);
  if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.get(), size, &size)) return {};
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &text)) return {};
  LocalBlock<wchar_t> owner(text);
  return std::u16string(reinterpret_cast<const char16_t*>(text));
}

// System and administrators change it, the user writing it too; every local user reads it.
LocalBlock<void> KeyFileDescriptor() {
  std::u16string sddl = u"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;BU)";
  if (const std::u16string user = CurrentUserSid(); !user.empty()) sddl += u"(A;;FA;;;" + user + u")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(Wide(sddl), SDDL_REVISION_1, &descriptor, nullptr)) {
    throw EQVError(u"Till key store: cannot make the key file's access list (error " + LastError() + u")");
  }
  return LocalBlock<void>(descriptor);
}

DATA_BLOB Blob(std::span<const uint8_t> aBytes) {
  return DATA_BLOB{static_cast<DWORD>(aBytes.size()), const_cast<BYTE*>(aBytes.data())};
}

}  // namespace

std::u16string TillKeyFolder() {
  auto common = platform::EnvironmentVariable(u"ProgramData");
  if (!common || common->empty()) common = platform::EnvironmentVariable(u"ALLUSERSPROFILE");
  if (!common || common->empty()) return {};
  std::u16string folder = *common;
  if (!platform::IsPathSeparator(folder.back())) folder += u'\\';
  return folder + u"QVPA_SATISPAY_10\\keys\\";
}

void WriteTillKeyRecord(std::u16string_view aKeyId, const TillKeyRecord& aRecord) {
  // The machine folder as the logs make it (every local user may add files), then keys\.
  const std::u16string folder = TillKeyFolder();
  if (folder.empty() || platform::SharedStateFolder(u"QVPA_SATISPAY_10").empty() ||
      !platform::CreateDirectories(folder)) {
    throw EQVError(u"Till key store: no machine folder (%ProgramData%) for the key");
  }
  const std::u16string path = TillKeyPath(folder, aKeyId);
  const std::u16string temporary = path + u".new";
  LocalBlock<void> descriptor = KeyFileDescriptor();
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor.get(), FALSE};
  const std::string bytes = FormatTillKeyRecord(aRecord);
  {
    ScopedHandle file(CreateFileW(Wide(temporary), GENERIC_WRITE, 0, &attributes, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) CannotWrite(temporary);
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size() || !FlushFileBuffers(file.get())) {
      const DWORD error = GetLastError();
      file.reset();
      DeleteFileW(Wide(temporary));
      SetLastError(error);
      CannotWrite(temporary);
    }
  }
  if (!MoveFileExW(Wide(temporary), Wide(path), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = GetLastError();
    DeleteFileW(Wide(temporary));
    SetLastError(error);
    CannotWrite(path);
  }
}

std::string SealingName() { return "dpapi-machine"; }

std::vector<uint8_t> Seal(std::u16string_view aKeyId, std::span<const uint8_t> aClear) {
  const std::string entropy = ToUtf8(aKeyId);
  DATA_BLOB in = Blob(aClear);
  DATA_BLOB salt = Blob(std::span(reinterpret_cast<const uint8_t*>(entropy.data()), entropy.size()));
  DATA_BLOB out{};
  if (!CryptProtectData(&in, L"QVPA till key", &salt, nullptr, nullptr,
                        CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    throw EQVError(u"Till key store: DPAPI cannot seal the key (error " + LastError() + u")");
  }
  LocalBlock<BYTE> owner(out.pbData);
  return std::vector<uint8_t>(out.pbData, out.pbData + out.cbData);
}

std::vector<uint8_t> Unseal(std::u16string_view aKeyId, std::span<const uint8_t> aSealed) {
  const std::string entropy = ToUtf8(aKeyId);
  DATA_BLOB in = Blob(aSealed);
  DATA_BLOB salt = Blob(std::span(reinterpret_cast<const uint8_t*>(entropy.data()), entropy.size()));
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, &salt, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    throw EQVError(u"Till key store: the key of KeyID " + std::u16string(aKeyId) +
                   u" does not open here: it was sealed on another computer or for another user, or changed");
  }
  LocalBlock<BYTE> owner(out.pbData);
  std::vector<uint8_t> clear(out.pbData, out.pbData + out.cbData);
  SecureZeroMemory(out.pbData, out.cbData);
  return clear;
}

}  // namespace qvpa
