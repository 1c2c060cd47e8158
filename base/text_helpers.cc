/*
 * Text, date, integer, command-line, path and log-folder helpers for the rest of the library.
 * ISOToDateTime reads fixed character positions through Positions and TryReadDatePart, which is
 * TryStrToInt with the hexadecimal forms refused. ExtractFileName, ChangeFileExt and
 * GetApplicationPath all find the name part with LastSeparator. ChooseLogRoot is the only stateful
 * routine: it caches one decision per configured folder under a mutex, and it relies on
 * platform::CreateDirectories, FolderWritable and SharedStateFolder to decide. IsRemotePath
 * classifies UNC forms itself and leaves drives and other paths to the caller's callback.
 */
#include "base/text_helpers.h"

#include <mutex>
#include <optional>

#include "base/error.h"
#include "base/format_settings.h"
#include "base/platform.h"
#include "base/text.h"

namespace qvpa {

namespace {

// Characters first..last (1-based, inclusive) that exist in the text.
std::u16string_view Positions(std::u16string_view text, size_t first, size_t last) {
  // first is 1-based and must be at least 1. substr clamps the end, so for a 22-character text
  // positions 21..23 give two characters, and for a 19-character text they give nothing.
  if (text.size() < first) return {};
  return text.substr(first - 1, last - first + 1);
}

// Scans from the end for anything platform::IsPathSeparator accepts and returns npos when there is
// none.
size_t LastSeparator(std::u16string_view path) {
  for (size_t i = path.size(); i > 0; --i) {
    if (platform::IsPathSeparator(path[i - 1])) return i - 1;
  }
  return std::u16string_view::npos;
}

}  // namespace

std::u16string GetField(std::u16string_view aSource, int32_t aIndex, char16_t aSeparator,
                        bool aToEnd) {
  std::u16string result;
  int64_t count = 0;
  // Counts separators to pass before the field starts. It is 64-bit so that aIndex - 1 cannot
  // overflow at INT32_MIN. A zero or negative index never equals count, which gives an empty
  // field, but with aToEnd count is always at least wanted, which gives the whole text.
  const int64_t wanted = static_cast<int64_t>(aIndex) - 1;
  for (char16_t c : aSource) {
    if (aToEnd) {
      if (count >= wanted) result.push_back(c);
    } else if (count == wanted && c != aSeparator) {
      result.push_back(c);
    }
    if (c == aSeparator) ++count;
    // For "a|b|c" with index 2, the second '|' brings count to 2 and ends the scan with "b".
    if (!aToEnd && count > wanted) break;
  }
  return result;
}

std::u16string DateTimeToISO(TDateTime aDateTime, bool aWithMilliseconds) {
  // Every separator quoted: the text is the same whatever the regional settings.
  return FormatDateTime(aWithMilliseconds ? u"yyyy'-'mm'-'dd'T'hh':'nn':'ss'.'zzz"
                                          : u"yyyy'-'mm'-'dd'T'hh':'nn':'ss",
                        aDateTime);
}

namespace {

// A date-time part is decimal only: the hexadecimal forms of the integer reader do not
// belong in a date text.
bool TryReadDatePart(std::u16string_view aText, int32_t& aValue) {
  // Leading blanks and a sign still pass here; TryEncodeDateTime then judges the ranges.
  return aText.find_first_of(u"$xX") == std::u16string_view::npos && TryStrToInt(aText, aValue);
}

}  // namespace

TDateTime ISOToDateTime(std::u16string_view aSource) {
  // Year, month, day, hour, minute, second as 1-based inclusive positions. The separators at 5, 8,
  // 11, 14 and 17 are never checked, so "2022/08/23 14.05.09" reads.
  static constexpr size_t kRequired[6][2] = {{1, 4}, {6, 7}, {9, 10}, {12, 13}, {15, 16}, {18, 19}};
  int32_t parts[6] = {};
  std::optional<TDateTime> result;
  bool all_read = true;
  for (int i = 0; i < 6 && all_read; ++i) {
    all_read = TryReadDatePart(Positions(aSource, kRequired[i][0], kRequired[i][1]), parts[i]);
  }
  if (all_read) {
    int32_t ms = 0;
    // Milliseconds are optional: missing or unreadable gives 0. Only positions 21..23 are read, so
    // ".12" is 12 ms and ".999999" is 999.
    if (!TryReadDatePart(Positions(aSource, 21, 23), ms)) ms = 0;
    // An impossible date, such as 2023-02-29, gives an empty result and reaches the throw.
    result = TryEncodeDateTime(parts[0], parts[1], parts[2], parts[3], parts[4], parts[5], ms);
  }
  if (!result) {
    throw EQVError(u"DateTime Format invalid: [" + std::u16string(aSource) + u"]");
  }
  return *result;
}

int32_t TimeToMilliseconds(TDateTime aDateTime) {
  const DateTimeParts p = DecodeDateTime(aDateTime);
  // 01:02:03.004 gives (3600 + 120 + 3) * 1000 + 4 = 3723004.
  return ((p.hour * 3600 + p.minute * 60 + p.second) * 1000) + p.millisecond;
}

bool TryStrToInt(std::u16string_view aText, int32_t& aValue) {
  size_t i = 0;
  const size_t n = aText.size();
  while (i < n && aText[i] == u' ') ++i;
  bool negative = false;
  if (i < n && (aText[i] == u'-' || aText[i] == u'+')) negative = aText[i++] == u'-';
  int radix = 10;
  // A prefix comes after the sign, so "-X10" reads as -16.
  if (i < n && (aText[i] == u'$' || aText[i] == u'x' || aText[i] == u'X')) {
    radix = 16;
    ++i;
  } else if (i + 1 < n && aText[i] == u'0' && (aText[i + 1] == u'x' || aText[i + 1] == u'X')) {
    radix = 16;
    i += 2;
  }
  // Nothing after the sign or prefix ("", "-", "$") fails.
  if (i == n) return false;
  // The check after each digit keeps magnitude at most 2^31 before the next multiplication, so
  // 2^31 * 16 + 15 is the largest value the int64 ever holds.
  constexpr int64_t kLimit = int64_t{1} << 31;  // magnitude of the most negative value
  int64_t magnitude = 0;
  for (; i < n; ++i) {
    const char16_t c = aText[i];
    int digit = -1;
    if (c >= u'0' && c <= u'9') digit = c - u'0';
    else if (c >= u'a' && c <= u'f') digit = c - u'a' + 10;
    else if (c >= u'A' && c <= u'F') digit = c - u'A' + 10;
    if (digit < 0 || digit >= radix) return false;
    magnitude = magnitude * radix + digit;
    if (magnitude > kLimit) return false;
  }
  // 2^31 fits only as INT32_MIN, so "2147483648" and "$80000000" fail, while "-2147483648" passes.
  if (!negative && magnitude == kLimit) return false;
  aValue = static_cast<int32_t>(negative ? -magnitude : magnitude);
  return true;
}

int32_t StrToIntDef(std::u16string_view aText, int32_t aDefault) {
  int32_t value = 0;
  return TryStrToInt(aText, value) ? value : aDefault;
}

std::u16string GetCommandLineSwitch(std::u16string_view aSwitch, bool aWholeParameter) {
  return GetCommandLineSwitch(aSwitch, aWholeParameter, platform::CommandLineParameters());
}

std::u16string GetCommandLineSwitch(std::u16string_view aSwitch, bool aWholeParameter,
                                    const std::vector<std::u16string>& aParameters) {
  // Both the switch and each parameter are lowered, so the match ignores case, but the value
  // returned keeps the parameter's own case.
  const std::u16string sw = LowerCase(aSwitch);
  for (size_t i = 1; i < aParameters.size(); ++i) {
    const std::u16string param = LowerCase(aParameters[i]);
    // Requiring ":" or "=" after the name keeps "/PORTABLE" from matching "/PORT".
    const bool matches = param.starts_with(sw + u":") || param.starts_with(sw + u"=") ||
                         param == sw;
    if (!matches) continue;
    if (aWholeParameter) return aParameters[i];
    // Skips the name and its one separator. For bare "/port" cut is past the end, and for "/port:"
    // it equals the size; both return empty.
    const size_t cut = sw.size() + 1;
    return cut >= aParameters[i].size() ? std::u16string() : aParameters[i].substr(cut);
  }
  return {};
}

std::u16string GetApplicationPath() {
  const std::u16string exe = platform::ExecutablePath();
  const size_t sep = LastSeparator(exe);
  if (sep == std::u16string::npos) return {};
  return exe.substr(0, sep + 1);
}

std::u16string GetApplicationName() {
  return ChangeFileExt(ExtractFileName(platform::ExecutablePath()), u"");
}

std::u16string ExtractFileName(std::u16string_view aPath) {
  const size_t sep = LastSeparator(aPath);
  return std::u16string(sep == std::u16string_view::npos ? aPath : aPath.substr(sep + 1));
}

std::u16string ChangeFileExt(std::u16string_view aPath, std::u16string_view aExtension) {
  const size_t sep = LastSeparator(aPath);
  // A dot counts as an extension only after the last separator, so "/a.b/c" has none.
  const size_t dot = aPath.rfind(u'.');
  const bool has_ext = dot != std::u16string_view::npos &&
                       (sep == std::u16string_view::npos || dot > sep);
  std::u16string out(has_ext ? aPath.substr(0, dot) : aPath);
  out += aExtension;
  return out;
}

std::u16string JoinPath(std::u16string_view aDirectory, std::u16string_view aName) {
  if (aDirectory.empty() || platform::IsAbsolutePath(aName)) return std::u16string(aName);
  std::u16string out(aDirectory);
  if (!platform::IsPathSeparator(out.back())) out += platform::PathSeparator();
  out += aName;
  return out;
}

// The environment is read, never written, by the library.
LogRoot ChooseLogRoot() {
  // An unset variable and an empty one are treated alike.
  std::u16string configured = platform::EnvironmentVariable(u"QVPA_LOG_DIR").value_or(u"");
  if (configured.empty()) {
    configured = GetApplicationPath();
  } else if (!platform::IsPathSeparator(configured.back())) {
    configured += platform::PathSeparator();
  }
  // The cache is keyed by the configured folder, so a changed $QVPA_LOG_DIR is decided afresh on
  // the next call.
  static std::mutex mutex;
  static std::u16string chosen_for;  // the configured folder of `chosen`; guarded by mutex
  static LogRoot chosen;             // guarded by mutex
  std::lock_guard<std::mutex> lock(mutex);
  if (!chosen.path.empty() && chosen_for == configured) return chosen;
  LogRoot root{configured, u""};
  const std::u16string logs = JoinPath(configured, u"LogFiles");
  // This creates LogFiles below the configured folder as a side effect whenever it can.
  if (!platform::CreateDirectories(logs) || !platform::FolderWritable(logs)) {
    // A folder that cannot be written would cost every line its attempts and lose the
    // journal; the per-machine folder keeps both. Without one, the configured folder stays.
    const std::u16string shared = platform::SharedStateFolder(u"QVPA_SATISPAY_10");
    // refused keeps the configured folder for LogRootNote; when SharedStateFolder fails, root
    // keeps the configured folder and refused stays empty.
    if (!shared.empty()) root = LogRoot{shared, configured};
  }
  chosen_for = configured;
  chosen = root;
  return root;
}

std::u16string LogRootPath() { return ChooseLogRoot().path; }

bool IsRemotePath(std::u16string_view aPath, const std::function<bool(std::u16string_view)>& aIsRemote) {
  const auto sep = [&](size_t i) { return i < aPath.size() && (aPath[i] == u'\\' || aPath[i] == u'/'); };
  // ASCII letters compare without case, and '/' in the path counts as '\\', so "//?/unc/" also
  // matches.
  const auto starts = [&](std::u16string_view prefix) {
    if (aPath.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
      const char16_t a = aPath[i] == u'/' ? u'\\' : aPath[i];
      const char16_t b = prefix[i];
      if ((a >= u'a' && a <= u'z' ? a - 32 : a) != (b >= u'a' && b <= u'z' ? b - 32 : b)) return false;
    }
    return true;
  };
  // This must come before the "\\?\" test, whose prefix it shares.
  if (starts(u"\\\\?\\UNC\\")) return true;
  std::u16string_view local = aPath;
  if (starts(u"\\\\?\\") || starts(u"\\\\.\\")) {
    // Drops the four characters of "\\?\" or "\\.\", leaving "C:\logs" to be judged by its drive.
    local = aPath.substr(4);  // a local device path: its drive decides
  } else if (sep(0) && sep(1)) {
    return true;  // \\server\share
  }
  // A drive path asks about its root, "N:\logs" asks about "N:\". Any other path is asked about
  // whole.
  if (local.size() >= 2 && local[1] == u':') return aIsRemote(std::u16string(local.substr(0, 2)) + u"\\");
  return !local.empty() && aIsRemote(local);
}

std::u16string LogRootNote() {
  const LogRoot root = ChooseLogRoot();
  // An empty refused means the configured folder was kept.
  if (root.refused.empty()) return {};
  return u"The log folder " + root.refused + u" cannot be written: logs and the journal go to " + root.path;
}

}  // namespace qvpa
