#include "base/platform.h"

#include <windows.h>
#include <sddl.h>
#include <shellapi.h>

#include <atomic>
#include <memory>
#include <string>
#include <type_traits>

#include "base/module_win.h"

namespace qvpa::platform {

namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t));

const wchar_t* Wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }
std::u16string FromWide(const wchar_t* text, std::size_t length) {
  return std::u16string(reinterpret_cast<const char16_t*>(text), length);
}

struct HandleCloser {
  void operator()(HANDLE h) const { CloseHandle(h); }
};
using ScopedHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

struct LocalCloser {
  void operator()(void* p) const { LocalFree(p); }
};

DWORD Attributes(std::u16string_view path) {
  return GetFileAttributesW(Wide(std::u16string(path)));
}

std::atomic<bool> gModuleUnloading{false};
std::atomic<bool> gProcessEnding{false};

}  // namespace

void SetModuleUnloading(bool aProcessEnding) {
  gProcessEnding.store(aProcessEnding);
  gModuleUnloading.store(true);
}

bool ProcessEnding() { return gProcessEnding.load(); }

bool ModuleUnloading() { return gModuleUnloading.load(); }

char16_t PathSeparator() { return u'\\'; }

bool IsPathSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

bool IsAbsolutePath(std::u16string_view path) {
  // "C:\..." or a UNC path "\\server\share".
  if (path.size() >= 3 && path[1] == u':' && IsPathSeparator(path[2])) return true;
  return path.size() >= 2 && IsPathSeparator(path[0]) && IsPathSeparator(path[1]);
}

std::u16string ExecutablePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) return FromWide(buffer.data(), n);
    if (buffer.size() >= 32768) return {};
    buffer.resize(buffer.size() * 2);
  }
}

std::vector<std::u16string> CommandLineParameters() {
  int count = 0;
  std::unique_ptr<LPWSTR, LocalCloser> argv(CommandLineToArgvW(GetCommandLineW(), &count));
  std::vector<std::u16string> params;
  if (!argv) return params;
  for (int i = 0; i < count; ++i) {
    const wchar_t* arg = argv.get()[i];
    params.push_back(FromWide(arg, wcslen(arg)));
  }
  return params;
}

std::optional<std::u16string> EnvironmentVariable(std::u16string_view name) {
  const std::u16string n(name);
  SetLastError(ERROR_SUCCESS);
  const DWORD needed = GetEnvironmentVariableW(Wide(n), nullptr, 0);
  if (needed == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::u16string();
  }
  std::wstring value(needed, L'\0');
  const DWORD got = GetEnvironmentVariableW(Wide(n), value.data(), needed);
  if (got == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
  if (got >= needed) return std::u16string();  // changed between the two calls
  return FromWide(value.data(), got);
}

std::u16string HostName() {
  wchar_t name[256] = {};
  DWORD size = 256;
  if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size)) return {};
  return FromWide(name, size);
}

std::u16string OsName() { return u"Windows"; }

std::u16string OsVersion() {
  // RtlGetVersion reports the real version; GetVersionEx answers what the program's
  // manifest declares.
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return {};
  const auto get_version = reinterpret_cast<RtlGetVersionFn>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (get_version == nullptr || get_version(&info) != 0) return {};
  const std::string text = std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) +
                           "." + std::to_string(info.dwBuildNumber);
  return std::u16string(text.begin(), text.end());
}

bool CreateDirectories(std::u16string_view path) {
  if (path.empty()) return false;
  // Create each prefix that ends before a separator, then the whole path; drive roots and
  // the server part of a UNC path exist or fail on their own.
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && !IsPathSeparator(path[i])) continue;
    const std::u16string prefix(path.substr(0, i));
    if (prefix.size() == 2 && prefix[1] == u':') continue;
    if (!CreateDirectoryW(Wide(prefix), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      const DWORD error = GetLastError();
      if (error != ERROR_ACCESS_DENIED && error != ERROR_INVALID_NAME && error != ERROR_BAD_NETPATH) {
        return false;
      }
    }
  }
  const DWORD attributes = Attributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool FileExists(std::u16string_view path) {
  const DWORD attributes = Attributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

int64_t FileSize(std::u16string_view path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(Wide(std::u16string(path)), GetFileExInfoStandard, &data)) return -1;
  return (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool RenameFile(std::u16string_view from, std::u16string_view to) {
  // Without MOVEFILE_REPLACE_EXISTING an existing target makes the move fail.
  return MoveFileExW(Wide(std::u16string(from)), Wide(std::u16string(to)), 0) != 0;
}

AppendResult AppendToFileExclusive(std::u16string_view path, std::string_view bytes) {
  // Appending with read-only sharing: readers may look at the log meanwhile, another
  // appender's open fails (a sharing violation) until this one has closed the file.
  ScopedHandle file(CreateFileW(Wide(std::u16string(path)), FILE_APPEND_DATA, FILE_SHARE_READ,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    static_cast<void>(file.release());
    // With OPEN_ALWAYS a missing file is created, so "file not found" means the name itself
    // cannot exist (Wine reports a name too long that way).
    // A held file answers a sharing or lock violation, which the next attempt may not meet.
    switch (GetLastError()) {
      case ERROR_FILENAME_EXCED_RANGE:
      case ERROR_INVALID_NAME:
      case ERROR_BAD_PATHNAME:
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:  // the folder is missing
      case ERROR_INVALID_DRIVE:
      case ERROR_ACCESS_DENIED:  // the folder or the file is not writable by this user
      case ERROR_WRITE_PROTECT:
      case ERROR_DIRECTORY:
      case ERROR_BAD_NETPATH:  // no such server or share
      case ERROR_BAD_NET_NAME:
        return AppendResult::kRefused;
      default:
        return AppendResult::kFailed;
    }
  }
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes.data(), chunk, &written, nullptr) || written == 0) {
      return AppendResult::kFailed;
    }
    bytes.remove_prefix(written);
  }
  return CloseHandle(file.release()) != 0 ? AppendResult::kAppended : AppendResult::kFailed;
}

namespace {

// True when path is folder or lies below it, letters compared without case.
bool IsWithin(std::u16string_view path, std::u16string folder) {
  while (!folder.empty() && IsPathSeparator(folder.back())) folder.pop_back();
  if (folder.empty() || path.size() < folder.size()) return false;
  if (path.size() > folder.size() && !IsPathSeparator(path[folder.size()])) return false;
  return CompareStringOrdinal(Wide(std::u16string(path.substr(0, folder.size()))), static_cast<int>(folder.size()),
                              Wide(folder), static_cast<int>(folder.size()), TRUE) == CSTR_EQUAL;
}

// Whether the system redirects this process's writes to protected folders into the user's
// VirtualStore (a 32-bit program without a manifest, run by a standard user).
bool WritesVirtualized() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
  ScopedHandle token(raw);
  DWORD enabled = 0;
  DWORD size = 0;
  return GetTokenInformation(token.get(), TokenVirtualizationEnabled, &enabled, sizeof enabled, &size) &&
         enabled != 0;
}

// Creates folder (its parent exists) with an access list of its own, inherited by what is
// made in it: full control for the system and administrators, and for every local user
// (BUILTIN\\Users) the right to read, create, change and delete files, which in a common
// folder would otherwise be read-only to all but their creator. Built from a descriptor text
// at creation: no security-editing library is loaded, so this is safe under the loader lock.
bool CreateSharedFolder(const std::u16string& folder) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
          L"D:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;BU)", SDDL_REVISION_1, &descriptor, nullptr)) {
    return CreateDirectoryW(Wide(folder), nullptr) != 0;
  }
  std::unique_ptr<void, LocalCloser> descriptor_owner(descriptor);
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof attributes;
  attributes.lpSecurityDescriptor = descriptor;
  return CreateDirectoryW(Wide(folder), &attributes) != 0;
}

}  // namespace

bool FileSystemIsRemote(std::u16string_view path) {
  return GetDriveTypeW(Wide(std::u16string(path))) == DRIVE_REMOTE;
}

bool FolderWritable(std::u16string_view path) {
  if (path.empty()) return false;
  if (WritesVirtualized()) {
    for (const char16_t* protected_folder : {u"ProgramFiles", u"ProgramFiles(x86)", u"ProgramW6432", u"SystemRoot"}) {
      const auto folder = EnvironmentVariable(protected_folder);
      if (folder && IsWithin(path, *folder)) return false;
    }
  }
  std::u16string probe(path);
  if (!IsPathSeparator(probe.back())) probe += u'\\';
  probe += u".qvpa-write-probe-" + [] {
    const std::string id = std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetCurrentThreadId());
    return std::u16string(id.begin(), id.end());
  }();
  ScopedHandle file(CreateFileW(Wide(probe), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    static_cast<void>(file.release());
    return false;
  }
  return true;
}

std::u16string SharedStateFolder(std::u16string_view aProduct) {
  auto common = EnvironmentVariable(u"ProgramData");
  if (!common || common->empty()) common = EnvironmentVariable(u"ALLUSERSPROFILE");
  if (!common || common->empty()) return {};
  std::u16string folder = *common;
  if (!IsPathSeparator(folder.back())) folder += u'\\';
  folder += aProduct;
  if (Attributes(folder) == INVALID_FILE_ATTRIBUTES) CreateSharedFolder(folder);
  if (!CreateDirectories(folder)) return {};
  folder += u'\\';
  return FolderWritable(folder) ? folder : std::u16string();
}

}  // namespace qvpa::platform
