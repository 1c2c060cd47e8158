/*
 * Formats messages with a small percent-directive language and provides the process-wide
 * application object, which owns the log writer, the wait window, the setup object, the message
 * table and a stack of timers, all reached through a windowing layer. The constructor builds the
 * logger before anything can log, parses the batch, debug and test switches, loads version info
 * and then the message resource. GetMessage looks up a text by language and passes it to
 * FormatText, and DisplayMessage hides the wait window around a dialog, or a log line in batch
 * mode. tQV_ApplicationScope publishes one object in g_application for QVApplication and the free
 * message functions, and restores the previous one when it ends.
 */
#include "base/application.h"

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <thread>

#include "base/error.h"
#include "base/format_settings.h"
#include "base/platform.h"
#include "base/text.h"
#include "base/text_helpers.h"

namespace qvpa {

namespace {

// The object QVApplication returns. It is nullptr outside any tQV_ApplicationScope, and the free
// ShowMessageDialog and DisplayMessage then do nothing.
std::atomic<tQV_Application*> g_application{nullptr};

// Thrown by StopTimer and GetTimerValue when no timer has been started.
constexpr char16_t kUnbalancedStack[] = u"Unbalanced stack or queue operation";

// The notification-icon record: the full size of the platform's wide-character record,
// the first user message number + 100, and the flags "callback message" and "icon".
constexpr uint32_t kNotifyIconDataSize = 956;
constexpr uint32_t kNotifyIconMessage = 1024 + 100;
constexpr uint32_t kNotifyIconFlags = 3;

// The message quotes the whole format string rather than the failing directive, so every malformed
// or mismatched case throws the same text.
[[noreturn]] void FormatError(std::u16string_view aFormat) {
  throw EQVError(u"Format '" + std::u16string(aFormat) + u"' invalid or incompatible with argument");
}

// Reads decimal digits at i; -1 when there are none.
int ReadNumber(std::u16string_view f, size_t& i) {
  // Returns -1 without moving i when no digit is there, so callers can tell "no number" apart from
  // 0. Digits are consumed past the cap but no longer added: "1234567" reads as 123456, which
  // keeps value inside int.
  if (i >= f.size() || f[i] < u'0' || f[i] > u'9') return -1;
  int value = 0;
  while (i < f.size() && f[i] >= u'0' && f[i] <= u'9') {
    if (value < 100000) value = value * 10 + (f[i] - u'0');
    ++i;
  }
  return value;
}

// Digits with groups of three separated by the regional thousands separator.
std::u16string Grouped(const std::string& digits) {
  std::u16string out;
  // Size of the first group, e.g. 7 digits give lead 1. A separator goes before every index that
  // is lead plus a multiple of 3: "1234567" becomes 1,234,567.
  const size_t lead = digits.size() % 3 == 0 ? 3 : digits.size() % 3;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (i - lead) % 3 == 0 && i >= lead) out += DefaultFormatSettings().ThousandSeparator;
    out += static_cast<char16_t>(digits[i]);
  }
  return out;
}

std::u16string FormatFloat(char type, double value, int precision) {
  char buffer[512];
  const FormatSettings& fs = DefaultFormatSettings();
  switch (type) {
    case 'f':
      // Fixed notation, with two decimals when no precision is given.
      std::snprintf(buffer, sizeof buffer, "%.*f", precision < 0 ? 2 : precision, value);
      break;
    case 'n': {
      std::snprintf(buffer, sizeof buffer, "%.*f", precision < 0 ? 2 : precision, value);
      std::string text = buffer;
      // The sign is taken off before grouping so that it never counts as a digit: -1234 gives "-"
      // plus "1,234".
      const bool negative = !text.empty() && text[0] == '-';
      if (negative) text.erase(0, 1);
      const size_t dot = text.find('.');
      std::u16string out = negative ? u"-" : u"";
      out += Grouped(text.substr(0, dot));
      // With precision 0 there is no point, dot is npos and the whole text is grouped.
      if (dot != std::string::npos) out += fs.DecimalSeparator + FromAscii(text.substr(dot + 1));
      return out;
    }
    case 'e':
      // For %E the precision counts digits after the point, so precision - 1 gives that many
      // significant digits in all. The default 14 gives 15.
      std::snprintf(buffer, sizeof buffer, "%.*E", precision < 0 ? 14 : precision - 1, value);
      break;
    default:  // 'g'
      std::snprintf(buffer, sizeof buffer, "%.*G", precision < 0 ? 15 : precision, value);
      break;
  }
  // snprintf writes a "." for the point. It is changed to the regional separator afterwards.
  return ReplaceAll(FromAscii(buffer), u".", std::u16string(1, fs.DecimalSeparator));
}

}  // namespace

// Formats with directives %[index:][-][width][.precision]type. Types are d, u, x, s, f, e, g and
// n, in either case, and %% gives a percent sign. Each directive takes the value at next and then
// moves next on, and an "index:" sets next first. With "%1:s %0:s %s" and values x, y the output
// is "y x y". A missing value, a wrong value type or an unknown type throws through FormatError.
std::u16string FormatText(std::u16string_view aFormat, const std::vector<FormatArg>& aValues) {
  std::u16string out;
  size_t next = 0;
  size_t i = 0;
  while (i < aFormat.size()) {
    const char16_t c = aFormat[i++];
    if (c != u'%') {
      out += c;
      continue;
    }
    if (i < aFormat.size() && aFormat[i] == u'%') {
      out += u'%';
      ++i;
      continue;
    }
    int width = ReadNumber(aFormat, i);
    // A colon right after the number makes it an index, which resets width so that a width may
    // follow the "-".
    if (i < aFormat.size() && aFormat[i] == u':') {  // the number was an argument index
      if (width < 0) FormatError(aFormat);
      next = static_cast<size_t>(width);
      ++i;
      width = -1;
    }
    const bool left = i < aFormat.size() && aFormat[i] == u'-';
    if (left) ++i;
    if (width < 0) width = ReadNumber(aFormat, i);
    int precision = -1;
    if (i < aFormat.size() && aFormat[i] == u'.') {
      ++i;
      precision = ReadNumber(aFormat, i);
      if (precision < 0) FormatError(aFormat);
    }
    // Covers a format ending after "%" and an index or count past the last value, e.g. "%5:d" with
    // one value.
    if (i >= aFormat.size() || next >= aValues.size()) FormatError(aFormat);
    // Setting bit 0x20 turns an upper-case ASCII letter into lower case, so "%D" acts as "%d".
    const char16_t type = static_cast<char16_t>(aFormat[i++] | 0x20);  // lower case
    const FormatArg& value = aValues[next++];
    std::u16string piece;
    if (type == u'd' || type == u'u' || type == u'x') {
      const int64_t* n = std::get_if<int64_t>(&value);
      if (n == nullptr || (type == u'u' && *n < 0)) FormatError(aFormat);
      char buffer[32];
      if (type == u'x') {
        // A negative value is printed as its 64-bit two's complement in upper-case hex.
        std::snprintf(buffer, sizeof buffer, "%" PRIX64, static_cast<uint64_t>(*n));
      } else {
        std::snprintf(buffer, sizeof buffer, "%" PRId64, *n);
      }
      piece = FromAscii(buffer);
      const bool negative = piece[0] == u'-';
      const size_t digits = piece.size() - (negative ? 1 : 0);
      // Precision on integers pads with zeros after the sign: -5 with "%.3d" gives "-005".
      if (precision > 0 && static_cast<size_t>(precision) > digits) {
        piece.insert(negative ? 1 : 0, static_cast<size_t>(precision) - digits, u'0');
      }
    } else if (type == u's') {
      const std::u16string* s = std::get_if<std::u16string>(&value);
      if (s == nullptr) FormatError(aFormat);
      // Precision cuts a string to at most that many characters: "%.2s" of "abc" gives "ab".
      piece = precision >= 0 ? s->substr(0, static_cast<size_t>(precision)) : *s;
    } else if (type == u'f' || type == u'e' || type == u'g' || type == u'n') {
      double number = 0;
      if (const double* d = std::get_if<double>(&value)) {
        number = *d;
      } else if (const int64_t* n = std::get_if<int64_t>(&value)) {
        number = static_cast<double>(*n);
      } else {
        FormatError(aFormat);
      }
      piece = FormatFloat(static_cast<char>(type), number, precision);
    } else {
      FormatError(aFormat);
    }
    // Width pads with spaces only. A piece longer than width is left as it is, and "-" puts the
    // spaces on the right.
    if (width > 0 && piece.size() < static_cast<size_t>(width)) {
      const size_t pad = static_cast<size_t>(width) - piece.size();
      piece.insert(left ? piece.size() : 0, pad, u' ');
    }
    out += piece;
  }
  return out;
}

tQV_Application::tQV_Application() : tQV_Application(platform::CommandLineParameters()) {}

// When no windowing layer is passed, the platform's own is created. fLogger must exist before
// LogRootNote is written and before anything calls Log.
tQV_Application::tQV_Application(const std::vector<std::u16string>& aCommandLine,
                                 std::unique_ptr<Windowing> aWindowing)
    : windowing_(aWindowing ? std::move(aWindowing) : CreatePlatformWindowing()) {
  // The wait window is made when first shown, on the thread that shows it.
  fWait = std::make_unique<tQV_Wait>([this] { return windowing_->CreateWaitSurface(); },
                                     [this] { return fLanguage; });
  fSetup = std::make_unique<tQV_Setup>();
  fTerminateOnExceptionIfBatch = true;
  fLogger = std::make_unique<tQV_LogWriter>(GetApplicationName(),
                                            JoinPath(LogRootPath(), u"LogFiles"), 0, false);
  // A non-empty note from LogRootNote is written first, as an error, into the new log.
  if (const std::u16string note = LogRootNote(); !note.empty()) fLogger->Write(tQV_MessageType::let_error, note);
  fIsBatch = !GetCommandLineSwitch(u"/BATCH", true, aCommandLine).empty();
  fIsDebug = !GetCommandLineSwitch(u"/DEBUG", true, aCommandLine).empty();
  fIsTest = !GetCommandLineSwitch(u"/TEST", true, aCommandLine).empty();
  fInfo = std::make_unique<tQV_ApplicationInfo>();
  fInfo->Load();
  LoadMessages(u"MESSAGES");
}

// Runs before the members are destroyed, so windowing_ is still there when the notify icon is
// removed.
tQV_Application::~tQV_Application() {
  DeleteNotifyIcon();
  fSetup.reset();
  fLogger.reset();  // writes out the queue and joins the log thread
  fWait.reset();
  fMessages.clear();
  fInfo.reset();
  fTimers.clear();
}

std::u16string tQV_Application::LastError() const {
  // Log can run on several threads, so fLastError is only read and written under
  // last_error_mutex_.
  std::lock_guard<std::mutex> lock(last_error_mutex_);
  return fLastError;
}

// Only error entries replace fLastError. Info lines leave the last error as it was.
void tQV_Application::Log(tQV_MessageType aEntryType, const std::u16string& aMessage) {
  if (aEntryType == tQV_MessageType::let_error) {
    std::lock_guard<std::mutex> lock(last_error_mutex_);
    fLastError = aMessage;
  }
  fLogger->Write(aEntryType, aMessage);
}

void tQV_Application::ChangeLogDirectory(const std::u16string& aNewDir) {
  // A relative name is placed under the LogFiles folder of the log root, e.g. "Device2" becomes
  // <root>/LogFiles/Device2, and an absolute path is used as given.
  const std::u16string dir = platform::IsAbsolutePath(aNewDir)
                                 ? aNewDir
                                 : JoinPath(JoinPath(LogRootPath(), u"LogFiles"), aNewDir);
  fLogger->SetDirectory(dir);
}

void tQV_Application::ChangeLogFilename(const std::u16string& aNewFileName) {
  fLogger->SetFileName(aNewFileName);
}

void tQV_Application::LoadMessages(std::u16string_view aResourceName) {
  // A missing resource leaves the message table as it was, without an error.
  const std::optional<std::string> data = windowing_->FindResource(aResourceName);
  if (!data) return;
  std::string_view bytes = *data;
  // A UTF-8 byte order mark is dropped so that it does not become part of the first key.
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  AddMessages(FromUtf8(bytes));
}

// Each line gives key = first ":"-separated field and value = second field, so a value ends at its
// next colon. A trailing "\r" is removed, so CRLF text works. Because try_emplace keeps an
// existing key, the first entry for a key wins, across calls too.
void tQV_Application::AddMessages(std::u16string_view aContent) {
  size_t start = 0;
  while (start < aContent.size()) {
    size_t end = aContent.find(u'\n', start);
    if (end == std::u16string_view::npos) end = aContent.size();
    std::u16string_view line = aContent.substr(start, end - start);
    if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
    fMessages.try_emplace(GetField(line, 1, u':', false), GetField(line, 2, u':', false));
    start = end + 1;
  }
}

std::u16string tQV_Application::GetMessage(const std::u16string& aMessageId,
                                           const std::vector<FormatArg>& aValues) const {
  // The keys are looked up in two different shapes: "<language>.<id>" first, then "<id>.<default
  // language>". When neither exists, the identifier itself is formatted, so "E01" comes back as
  // "E01".
  auto found = fMessages.find(fLanguage + u"." + aMessageId);
  if (found == fMessages.end()) found = fMessages.find(aMessageId + u"." + fDefaultLanguage);
  const std::u16string& text = found != fMessages.end() ? found->second : aMessageId;
  return FormatText(text, aValues);
}

void tQV_Application::StartTimer() { fTimers.push_back(Now()); }

// Timers form a stack: StopTimer measures from the latest start and pops it, so nested start/stop
// pairs match up.
int32_t tQV_Application::StopTimer() {
  const int32_t now = TimeToMilliseconds(Now());
  if (fTimers.empty()) throw EQVError(kUnbalancedStack);
  const int32_t start = TimeToMilliseconds(fTimers.back());
  fTimers.pop_back();
  return now - start;
}

int32_t tQV_Application::GetTimerValue() const {
  const int32_t now = TimeToMilliseconds(Now());
  if (fTimers.empty()) throw EQVError(kUnbalancedStack);
  return now - TimeToMilliseconds(fTimers.back());
}

void tQV_Application::HandleException(const std::u16string& aMessage) {
  // An empty message shows nothing, but in batch mode it still ends the program when
  // fTerminateOnExceptionIfBatch is set.
  if (!aMessage.empty()) DisplayMessage(tQV_MessageType::let_error, aMessage);
  if (fIsBatch && fTerminateOnExceptionIfBatch) TerminateApplication();
}

void tQV_Application::CreateNotifyIcon(uintptr_t aForm) {
  // The record is cleared first, so fields set by an earlier call do not carry over.
  fIconData = NotifyIconData{};
  fIconData.cbSize = kNotifyIconDataSize;
  fIconData.hWnd = aForm;
  fIconData.uCallbackMessage = kNotifyIconMessage;
  fIconData.uID = 1;
  fIconData.hIcon = windowing_->ApplicationIcon();
  fIconData.uFlags = kNotifyIconFlags;
  windowing_->NotifyIcon(NotifyIconOperation::kAdd, fIconData);  // a refusal is not reported
  fNotifyIcon = true;
}

void tQV_Application::DeleteNotifyIcon() {
  // Calls without an icon, and repeated calls, do nothing, so the destructor may always call this.
  if (!fNotifyIcon) return;
  fIconData.uFlags = 0;
  windowing_->NotifyIcon(NotifyIconOperation::kDelete, fIconData);
  fNotifyIcon = false;
}

void tQV_Application::SetSingleInstance(bool aValue) {
  // Setting the current value again changes nothing and does not ask the guard twice.
  if (aValue == fSingleInstance) return;
  fSingleInstance = aValue;
  if (!aValue) {
    fSingleInstanceMutexHandle.reset();
    return;
  }
  InstanceLockResult guard = windowing_->AcquireSingleInstance(GetApplicationName());
  // Another instance holds the guard: the user is told, and the program is asked to end.
  if (guard.held_elsewhere) {
    DisplayMessage(tQV_MessageType::let_error, u"Impossible to enter single instance mode.");
    TerminateApplication();
  } else if (!guard.lock) {
    // The guard cannot be asked for at all: say so and go on without it.
    Log(tQV_MessageType::let_error, u"Single instance guard unavailable: " + guard.error);
  }
  // Keeping the lock object keeps the guard held until single-instance mode is turned off or the
  // object is destroyed.
  fSingleInstanceMutexHandle = std::move(guard.lock);
}

void tQV_Application::Terminate() {
  // Pending window messages are handled and half a second passes before the end is requested.
  windowing_->ProcessMessages();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  TerminateApplication();
}

void tQV_Application::TerminateApplication() {
  // The layer returns false when it has no exit hook, and then only an info line records the
  // request.
  if (!windowing_->Terminate()) {
    Log(tQV_MessageType::let_info, u"End of program requested; no exit hook is set.");
  }
}

void tQV_Application::ShowMessageDialog(tQV_MessageType aEntryType,
                                        const std::u16string& aMessage) {
  // In batch mode no box is shown, and the message is logged as an error whatever its type.
  // Outside batch, a box the layer cannot show is logged under its own type instead.
  if (fIsBatch) {
    Log(tQV_MessageType::let_error, aMessage);
  } else if (!windowing_->ShowMessageBox(aEntryType, aMessage)) {
    Log(aEntryType, aMessage);
  }
}

void tQV_Application::DisplayMessage(tQV_MessageType aEntryType, const std::u16string& aMessage) {
  // The wait window is stopped so that it does not cover the dialog, and it is started again
  // afterwards with empty text.
  const bool was_shown = fWait->Started();
  if (was_shown) fWait->Stop();
  ShowMessageDialog(aEntryType, aMessage);
  if (was_shown) fWait->Start(u"");
}

tQV_Application* QVApplication() { return g_application.load(); }

// The exchange reads application_.get(), so application_ must be built before previous_.
tQV_ApplicationScope::tQV_ApplicationScope()
    : application_(std::make_unique<tQV_Application>()),
      previous_(g_application.exchange(application_.get())) {}

tQV_ApplicationScope::tQV_ApplicationScope(const std::vector<std::u16string>& aCommandLine,
                                           std::unique_ptr<Windowing> aWindowing)
    : application_(std::make_unique<tQV_Application>(aCommandLine, std::move(aWindowing))),
      previous_(g_application.exchange(application_.get())) {}

// The previous object is published again before this one is destroyed, so QVApplication does not
// hand out an object that is being torn down.
tQV_ApplicationScope::~tQV_ApplicationScope() {
  g_application.store(previous_);
  application_.reset();
}

void ShowMessageDialog(tQV_MessageType aEntryType, const std::u16string& aMessage) {
  if (tQV_Application* app = QVApplication()) app->ShowMessageDialog(aEntryType, aMessage);
}

void DisplayMessage(tQV_MessageType aEntryType, const std::u16string& aMessage) {
  if (tQV_Application* app = QVApplication()) app->DisplayMessage(aEntryType, aMessage);
}

}  // namespace qvpa
