/*
 * Checks the text helpers against tables of inputs and expected answers, covering field splitting,
 * ISO date writing and reading, integer parsing, command-line switches, path splitting and
 * joining, log-root choice and remote-path classification. The date tests build their expectations
 * with Make, so each reading is compared with an independently encoded value. The log-root tests
 * change QVPA_LOG_DIR and the per-machine variable through setenv and restore or unset them
 * afterwards, because ChooseLogRoot reads the live environment. The remote-path test passes a
 * recording callback, which shows both the answer and what the system would have been asked.
 */
#include "base/text_helpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/platform.h"
#include "base/text.h"

namespace qvpa {
namespace {

// The rows cover empty fields, indexes past the last separator, and zero or negative indexes,
// which give an empty field, or the whole text when to_end is set.
TEST(GetFieldTest, Table) {
  struct Case {
    std::u16string source;
    int32_t index;
    char16_t separator;
    bool to_end;
    std::u16string expected;
  };
  const Case cases[] = {
      {u"a|b|c", 2, u'|', false, u"b"},
      {u"a|b|c", 2, u'|', true, u"b|c"},
      {u"a|b|c", 1, u'|', false, u"a"},
      {u"a|b|c", 3, u'|', false, u"c"},
      {u"a|b|c", 4, u'|', false, u""},  // beyond the last separator: empty, not the last field
      {u"a||c", 2, u'|', false, u""},
      {u"a||c", 3, u'|', false, u"c"},
      {u"abc", 1, u'|', false, u"abc"},
      {u"$VERSION=1.0=beta", 2, u'=', true, u"1.0=beta"},
      {u"$VERSION=1.0=beta", 1, u'=', false, u"$VERSION"},
      {u"a|b|c", 0, u'|', false, u""},
      {u"a|b|c", -3, u'|', false, u""},
      {u"a|b|c", 0, u'|', true, u"a|b|c"},
      {u"a|b|c", -1, u'|', true, u"a|b|c"},
      {u"", 1, u'|', false, u""},
      {u"", 0, u'|', true, u""},
      {u" x | y ", 2, u'|', false, u" y "},  // not trimmed
      {u"key:value:more", 2, u':', false, u"value"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetField(c.source, c.index, c.separator, c.to_end), c.expected)
        << ToUtf8(c.source) << " index " << c.index << " to_end " << c.to_end;
  }
}

// .value() throws if a row names an impossible date, so a bad expectation fails the test rather
// than comparing garbage.
TDateTime Make(int y, int mo, int d, int h, int mi, int s, int ms) {
  return TryEncodeDateTime(y, mo, d, h, mi, s, ms).value();
}

TEST(IsoDateTimeTest, WritesWithAndWithoutMilliseconds) {
  const TDateTime t = Make(2022, 8, 23, 14, 5, 9, 123);
  EXPECT_EQ(DateTimeToISO(t, false), u"2022-08-23T14:05:09");
  EXPECT_EQ(DateTimeToISO(t, true), u"2022-08-23T14:05:09.123");
  // The zero TDateTime is midnight of 1899-12-30.
  EXPECT_EQ(DateTimeToISO(0.0, false), u"1899-12-30T00:00:00");
  // Year 9 is padded to four digits and 6 ms to three.
  EXPECT_EQ(DateTimeToISO(Make(9, 1, 2, 3, 4, 5, 6), true), u"0009-01-02T03:04:05.006");
}

TEST(IsoDateTimeTest, ReadsFixedPositions) {
  struct Case {
    std::u16string text;
    TDateTime expected;
  };
  // The rows show that the separators are not checked and that text after position 23 (a zone,
  // extra digits) is ignored.
  const Case cases[] = {
      {u"2022-08-23T14:05:09", Make(2022, 8, 23, 14, 5, 9, 0)},
      {u"2022-08-23T14:05:09.123", Make(2022, 8, 23, 14, 5, 9, 123)},
      {u"2022-08-23T14:05:09.12", Make(2022, 8, 23, 14, 5, 9, 12)},  // 12 ms, not 120
      {u"2022-08-23T14:05:09Z", Make(2022, 8, 23, 14, 5, 9, 0)},
      {u"2022-08-23T14:05:09+02:00", Make(2022, 8, 23, 14, 5, 9, 0)},
      {u"2022/08/23 14.05.09", Make(2022, 8, 23, 14, 5, 9, 0)},
      {u"2022-08-23T14:05:09.999999", Make(2022, 8, 23, 14, 5, 9, 999)},
      {u"2024-02-29T23:59:59.999", Make(2024, 2, 29, 23, 59, 59, 999)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ISOToDateTime(c.text), c.expected) << ToUtf8(c.text);
  }
}

TEST(IsoDateTimeTest, RejectsWithTheTextInTheMessage) {
  // Each text fails at a different step: too short, month 13, a non-leap February 29, hour 24,
  // minute 60, letters in the year, empty, and an 'x' in the seconds that TryReadDatePart refuses.
  const std::u16string bad[] = {u"2022-08-23",          u"2022-13-23T14:05:09",
                                u"2023-02-29T00:00:00", u"2022-08-23T24:00:00",
                                u"2022-08-23T14:60:09", u"abcd-08-23T14:05:09",
                                u"",                    u"2022-08-23T14:05:x9"};
  for (const std::u16string& text : bad) {
    try {
      ISOToDateTime(text);
      // This is reached only when nothing was thrown; an exception of another type would escape
      // and fail the test by itself.
      ADD_FAILURE() << "accepted " << ToUtf8(text);
    } catch (const EQVError& e) {
      EXPECT_EQ(e.Message(), u"DateTime Format invalid: [" + text + u"]");
    }
  }
}

TEST(IsoDateTimeTest, RoundTripsEveryMillisecondField) {
  // The values need one, two and three digits, so the zero padding of zzz is read back at
  // positions 21..23.
  for (int ms : {0, 1, 99, 500, 999}) {
    const TDateTime t = Make(2021, 12, 31, 23, 59, 58, ms);
    EXPECT_EQ(ISOToDateTime(DateTimeToISO(t, true)), t) << ms;
  }
}

TEST(TimeToMillisecondsTest, IgnoresTheDate) {
  // 23:59:59.999 is the last millisecond of the day: 86399 * 1000 + 999.
  EXPECT_EQ(TimeToMilliseconds(Make(2022, 8, 23, 23, 59, 59, 999)), 86399999);
  EXPECT_EQ(TimeToMilliseconds(Make(2022, 8, 23, 0, 0, 0, 0)), 0);
  EXPECT_EQ(TimeToMilliseconds(Make(1999, 1, 1, 1, 2, 3, 4)), 3723004);
}

TEST(StrToIntTest, Table) {
  struct Case {
    std::u16string text;
    bool ok;
    int32_t value;
  };
  // The boundaries are INT32_MAX and INT32_MIN accepted, 2^31 refused as positive in decimal and
  // hexadecimal, and a trailing blank refused.
  const Case cases[] = {{u"12", true, 12},         {u"  7", true, 7},   {u"-5", true, -5},
                        {u"+5", true, 5},          {u"1/", false, 0},   {u"/2", false, 0},
                        {u"", false, 0},           {u"-", false, 0},    {u"7 ", false, 0},
                        {u"2147483647", true, INT32_MAX}, {u"-2147483648", true, INT32_MIN},
                        {u"2147483648", false, 0}, {u"99999999999999999999", false, 0},
                        {u"$1F", true, 31},        {u"0x1f", true, 31}, {u"-X10", true, -16},
                        {u"$", false, 0},          {u"0xG", false, 0},  {u"$80000000", false, 0}};
  for (const Case& c : cases) {
    int32_t v = 0;
    EXPECT_EQ(TryStrToInt(c.text, v), c.ok) << ToUtf8(c.text);
    if (c.ok) {
      EXPECT_EQ(v, c.value) << ToUtf8(c.text);
    }
  }
}

TEST(CommandLineSwitchTest, MatchesPrefixedAndBareForms) {
  const std::vector<std::u16string> params = {u"/PORT", u"/PORTABLE", u"/port:3", u"/Port=4",
                                              u"/Batch"};
  // Parameter 0 is the program and is never examined, even when it looks like a switch.
  EXPECT_EQ(GetCommandLineSwitch(u"/PORT", true, params), u"/port:3");
  EXPECT_EQ(GetCommandLineSwitch(u"/PORT", false, params), u"3");
  EXPECT_EQ(GetCommandLineSwitch(u"/batch", true, params), u"/Batch");
  // "/Batch" is bare, so its value is empty even though the switch is present.
  EXPECT_EQ(GetCommandLineSwitch(u"/BATCH", false, params), u"");
  EXPECT_EQ(GetCommandLineSwitch(u"/TEST", true, params), u"");

  EXPECT_EQ(GetCommandLineSwitch(u"/PORT", false, {u"x", u"/Port=3"}), u"3");
  EXPECT_EQ(GetCommandLineSwitch(u"/PORT", true, {u"x", u"/PORTABLE", u"/PORT"}), u"/PORT");
  EXPECT_EQ(GetCommandLineSwitch(u"/PORT", true, {u"x", u"/PORTABLE"}), u"");
  EXPECT_EQ(GetCommandLineSwitch(u"/PORT", false, {u"x", u"/port:"}), u"");
  // An empty list, with no program entry, is simply not searched.
  EXPECT_EQ(GetCommandLineSwitch(u"/PORT", true, {}), u"");
}

// This goes through platform::CommandLineParameters, so it reads the real process.
TEST(CommandLineSwitchTest, ReadsTheRealProcess) {
  // This test binary is never started with a /QVPA_ABSENT switch.
  EXPECT_EQ(GetCommandLineSwitch(u"/QVPA_ABSENT", true), u"");
}

TEST(ApplicationPathTest, NamesThisExecutable) {
  const std::u16string path = GetApplicationPath();
  ASSERT_FALSE(path.empty());
  EXPECT_TRUE(platform::IsAbsolutePath(path));
  EXPECT_TRUE(platform::IsPathSeparator(path.back()));
  // The expected name is this test binary's file name without its extension.
  EXPECT_EQ(GetApplicationName(), u"base_text_helpers_test");
}

TEST(PathTest, SplitsAndJoins) {
  EXPECT_EQ(ExtractFileName(u"/a/b/c.log"), u"c.log");
  EXPECT_EQ(ExtractFileName(u"c.log"), u"c.log");
  EXPECT_EQ(ChangeFileExt(u"/a.b/c.log", u""), u"/a.b/c");
  EXPECT_EQ(ChangeFileExt(u"/a.b/c", u".log"), u"/a.b/c.log");  // a dot in a folder is no extension
  EXPECT_EQ(ChangeFileExt(u"cassa.exe", u""), u"cassa");
  const std::u16string sep(1, platform::PathSeparator());
  // The root makes the paths absolute for either separator, so the last line checks that an
  // absolute name replaces the directory.
  const std::u16string root = sep == u"/" ? u"/" : u"C:\\";
  EXPECT_EQ(JoinPath(u"", u"x.log"), u"x.log");
  EXPECT_EQ(JoinPath(root + u"tmp", u"x.log"), root + u"tmp" + sep + u"x.log");
  EXPECT_EQ(JoinPath(root + u"tmp" + sep, u"x.log"), root + u"tmp" + sep + u"x.log");
  EXPECT_EQ(JoinPath(root + u"tmp", root + u"var" + sep + u"x.log"), root + u"var" + sep + u"x.log");
}

TEST(LogRootPathTest, EnvironmentReplacesTheExecutableFolder) {
  const char* old = std::getenv("QVPA_LOG_DIR");
  const std::string saved = old ? old : "";
  ::setenv("QVPA_LOG_DIR", "/tmp/qvpa-root", 1);
  // The trailing separator is appended by ChooseLogRoot.
  EXPECT_EQ(LogRootPath(), u"/tmp/qvpa-root" + std::u16string(1, platform::PathSeparator()));
  ::setenv("QVPA_LOG_DIR", "", 1);
  // Empty and unset both fall back to the executable's folder.
  EXPECT_EQ(LogRootPath(), GetApplicationPath());
  ::unsetenv("QVPA_LOG_DIR");
  EXPECT_EQ(LogRootPath(), GetApplicationPath());
  if (old) ::setenv("QVPA_LOG_DIR", saved.c_str(), 1);
}

// UNC paths are remote without asking; a drive, or a path here, is as the system answers
// for it (here: drive N: and /mnt/share are network file systems).
TEST(RemotePathTest, UncPathsAndRemoteDrives) {
  std::vector<std::u16string> asked;
  // It records each question and answers remote only for drive N: and paths under /mnt/share.
  const auto is_remote = [&](std::u16string_view root) {
    asked.emplace_back(root);
    return root == u"N:\\" || root.substr(0, 10) == u"/mnt/share";
  };
  struct Case {
    std::u16string path;
    bool remote;
    std::u16string asked;  // what the system was asked about; empty: nothing
  };
  const Case cases[] = {
      {u"\\\\server\\share\\logs\\", true, u""},
      {u"//server/share/logs/", true, u""},
      {u"\\\\?\\UNC\\server\\share\\logs", true, u""},
      {u"\\\\?\\C:\\logs", false, u"C:\\"},
      {u"\\\\?\\N:\\logs", true, u"N:\\"},
      {u"\\\\.\\N:\\logs", true, u"N:\\"},
      {u"N:\\logs\\", true, u"N:\\"},
      {u"C:\\Program Files (x86)\\Till\\", false, u"C:\\"},
      {u"/mnt/share/logs/", true, u"/mnt/share/logs/"},
      {u"/var/lib/till/", false, u"/var/lib/till/"},
  };
  for (const Case& c : cases) {
    asked.clear();
    EXPECT_EQ(IsRemotePath(c.path, is_remote), c.remote) << ToUtf8(c.path);
    // Only the first question is compared; an empty expectation means the callback was never
    // called.
    EXPECT_EQ(asked.empty() ? u"" : asked.front(), c.asked) << ToUtf8(c.path);
  }
}

// A configured folder that cannot be written sends the logs and the journal to the
// per-machine folder, and says so; a writable one is kept. The per-machine folder is pointed
// at a temporary one through the variable the platform reads it from.
TEST(LogRootPathTest, UnwritableFolderFallsBackToTheMachineFolder) {
#if defined(_WIN32)
  const char* kMachineVariable = "ProgramData";
  const std::u16string kProduct = u"QVPA_SATISPAY_10\\";
#else
  const char* kMachineVariable = "XDG_STATE_HOME";
  const std::u16string kProduct = u"QVPA_SATISPAY_10/";
#endif
  const std::u16string sep(1, platform::PathSeparator());
  // mkdtemp replaces the XXXXXX in place, so tmpl becomes the created folder's name.
  std::string tmpl = (std::filesystem::temp_directory_path() / "qvpa-root-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const std::filesystem::path base = tmpl;
  // Being a regular file, plainfile cannot have a logs folder below it, so the configured folder
  // is unwritable.
  std::ofstream(base / "plainfile") << "x";
  const char* old_root = std::getenv("QVPA_LOG_DIR");
  const std::string saved_root = old_root ? old_root : "";
  const char* old_machine = std::getenv(kMachineVariable);
  const std::string saved_machine = old_machine ? old_machine : "";
  ::setenv(kMachineVariable, (base / "machine").string().c_str(), 1);

  // ChooseLogRoot appends the separator, so refused is expected with one.
  const std::u16string refused = FromUtf8((base / "plainfile" / "logs").string()) + sep;
  ::setenv("QVPA_LOG_DIR", (base / "plainfile" / "logs").string().c_str(), 1);
  const LogRoot fallen = ChooseLogRoot();
  // The per-machine folder is the product folder below the variable's directory, ending with a
  // separator.
  EXPECT_EQ(fallen.path, FromUtf8((base / "machine").string()) + sep + kProduct);
  EXPECT_EQ(fallen.refused, refused);
  EXPECT_EQ(LogRootPath(), fallen.path);
  EXPECT_EQ(LogRootNote(), u"The log folder " + refused + u" cannot be written: logs and the journal go to " +
                               fallen.path);
  // The fallback must itself pass the same probe that the configured folder failed.
  EXPECT_TRUE(platform::FolderWritable(fallen.path));

  ::setenv("QVPA_LOG_DIR", (base / "writable").string().c_str(), 1);
  const LogRoot kept = ChooseLogRoot();
  EXPECT_EQ(kept.path, FromUtf8((base / "writable").string()) + sep);
  EXPECT_EQ(kept.refused, u"");
  EXPECT_EQ(LogRootNote(), u"");
  // Keeping a folder leaves the LogFiles folder created below it.
  EXPECT_TRUE(std::filesystem::is_directory(base / "writable" / "LogFiles"));

  if (old_root) {
    ::setenv("QVPA_LOG_DIR", saved_root.c_str(), 1);
  } else {
    ::unsetenv("QVPA_LOG_DIR");
  }
  if (old_machine) {
    ::setenv(kMachineVariable, saved_machine.c_str(), 1);
  } else {
    ::unsetenv(kMachineVariable);
  }
  // This uses the error_code overload, so a failed cleanup does not throw out of the test.
  std::error_code ignored;
  std::filesystem::remove_all(base, ignored);
}

}  // namespace
}  // namespace qvpa
