// qvpa-host: a stand-in point-of-sale host. Loads the driver library at run time, calls
// one export with a request from a file, a text or standard input, or runs a script of
// calls on one loaded library, and prints each result document, error text and result code.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "base/text.h"
#include "satispay/key_info.h"
#include "satispay/key_store.h"
#include "tools/qvpa-host/driver_library.h"
#include "tools/qvpa-host/host_script.h"

namespace {

using qvpa::host::Answer;
using qvpa::host::DriverLibrary;

// Prefers the library file in the tool's own folder. When that folder is unknown (empty) or the
// file is not there, it falls back to the build-time path QVPA_HOST_DEFAULT_LIBRARY. The
// error_code overload of exists reports a failed check as false rather than throwing, so that case
// falls back too.
std::string DefaultLibrary() {
  const std::string folder = qvpa::host::ProgramFolder();
  const std::string beside = folder + qvpa::host::LibraryFileName();
  std::error_code ec;
  if (!folder.empty() && std::filesystem::exists(std::filesystem::u8path(beside), ec)) return beside;
  return QVPA_HOST_DEFAULT_LIBRARY;
}

// Reads the rest of the stream unformatted, byte for byte, so whitespace and line breaks survive.
// An empty stream yields an empty string.
std::string ReadAll(std::istream& in) {
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Binary mode keeps line endings exactly as stored. A file that cannot be opened throws, and main
// turns that into exit code 2.
std::string ReadFileText(const std::string& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + aPath);
  return ReadAll(in);
}

// With --show-requests each request (after substitution) is printed before its result.
bool show_requests = false;

// Adds a newline when the request lacks one, so the next "---" marker starts its own line. For
// example, "<Request/>" gets one added, "<Request/>\n" gets none, and an empty request prints as a
// blank line.
void PrintRequest(const std::string& aExport, const std::string& aRequest) {
  if (!show_requests) return;
  std::cout << "--- " << aExport << " request:\n" << aRequest;
  if (aRequest.empty() || aRequest.back() != '\n') std::cout << "\n";
}

// The result document is printed only when non-empty, but the error text and result code are
// always printed. The flush puts each result out before a following stderr message or a pause
// between repeated calls.
void Print(const std::string& aExport, const Answer& a) {
  std::cout << "--- " << aExport << "\n";
  if (!a.output.empty()) std::cout << a.output << "\n";
  std::cout << "--- error text: " << a.error << "\n--- result: " << a.result << "\n" << std::flush;
}

// Runs the parsed steps in order against one loaded library, so a handle returned by OPEN stays
// usable by later steps. The one ResultValues collects every call's output and error text for
// later substitution. Returns 0 when all steps pass and 1 at the first failed until= or expect=.
// Anything ParseScript throws reaches main's catch.
int RunScript(DriverLibrary& aLibrary, const std::string& aScript) {
  using qvpa::host::ScriptError;
  const auto steps = qvpa::host::ParseScript(aScript);
  qvpa::host::ResultValues values;
  for (const auto& step : steps) {
    Answer answer;
    // A step without until= counts as reached from the start, so only its expect= check can fail
    // it.
    bool reached = step.until_element.empty();
    for (int call = 1; call <= step.max_calls; ++call) {
      // Substitution is redone on every attempt, so a repeated call sees values recorded by the
      // attempt before it.
      const std::string request = values.Substitute(step.request);
      PrintRequest(step.export_name, request);
      answer = aLibrary.Call(step.export_name, request);
      values.Record(answer.output, answer.error);
      Print(step.export_name, answer);
      // An absent element compares as the empty string. So until=Name= with an empty value is met
      // as soon as Name is missing from every recorded result.
      if (!step.until_element.empty() &&
          values.Find(step.until_element).value_or("") == step.until_value) {
        reached = true;
        break;
      }
      // No pause follows the last attempt. For example, max=60 every=1000 makes at most 60 calls
      // with 59 one-second pauses between them.
      if (call < step.max_calls) std::this_thread::sleep_for(std::chrono::milliseconds(step.every_ms));
    }
    if (!reached) {
      std::cerr << "line " << step.line << ": " << step.until_element << " never became "
                << step.until_value << "\n";
      return 1;
    }
    // expect= is checked only against the final attempt's result, after until= (if any) was met.
    if (step.expect && *step.expect != answer.result) {
      std::cerr << "line " << step.line << ": " << step.export_name << " gave " << answer.result
                << ", expected " << *step.expect << "\n";
      return 1;
    }
  }
  return 0;
}

// --key-info: the key the library was built with, read from its file without loading it (so
// a library of the other architecture is read too); with a key id, also which key signs that
// key id's requests on this computer, read from the head of its key store file (nothing is
// unsealed).
int PrintKeyInfo(const std::string& aLibrary, const std::string& aKeyId) {
  // The whole library file is read into memory and searched as text, never loaded. A missing file
  // therefore throws from ReadFileText rather than reaching the check below.
  const std::optional<qvpa::KeyInfo> key = qvpa::FindKeyInfo(ReadFileText(aLibrary));
  if (!key) {
    std::cerr << "qvpa-host: " << aLibrary << " does not name its built-in key\n";
    return 1;
  }
  std::cout << aLibrary << ": " << qvpa::DescribeKey(*key) << "\n";
  // Without a key id, only the built-in key is described and the result is 0.
  if (aKeyId.empty()) return 0;
  const std::u16string key_id = qvpa::FromUtf8(aKeyId);
  const std::u16string folder = qvpa::TillKeyFolder();
  // A record for the key id in the local key store is reported first. Only without one does the
  // message depend on whether the built-in key's kind is "none".
  if (const std::optional<qvpa::TillKeyRecord> own = qvpa::FindTillKeyRecord(key_id)) {
    std::cout << "KeyID " << aKeyId << ": the till's own key, kept on this computer in "
              << qvpa::ToUtf8(qvpa::TillKeyPath(folder, key_id)) << " (sealed: " << own->sealing
              << "), public key SHA-256 " << own->public_sha256 << "\n";
  } else if (key->kind == "none") {
    std::cout << "KeyID " << aKeyId << ": no key on this computer (" << qvpa::ToUtf8(folder)
              << "), and the library has no built-in key: requests with it fail before they are sent\n";
  } else {
    std::cout << "KeyID " << aKeyId << ": the built-in key above; this computer holds no key of its own for it ("
              << qvpa::ToUtf8(folder) << ")\n";
  }
  return 0;
}

// Printed to standard output for -h/--help (exit 0) and to standard error for bad arguments (exit
// 2).
void Usage(std::ostream& out) {
  out << "usage: qvpa-host [--library PATH] [--show-requests] EXPORT [--text TEXT | FILE | -]\n"
         "       qvpa-host [--library PATH] [--show-requests] [--repeat N] --script FILE\n"
         "       qvpa-host [--library PATH] --key-info [KEYID]\n"
         "\n"
         "Loads the driver library (default: " << qvpa::host::LibraryFileName()
      << " beside this tool) like a point-of-sale\n"
         "host, calls an export with the request text, the file or standard input, and prints\n"
         "the result document, the error text and the result code.\n"
         "\n"
         "A single call exits 0 when the export succeeded (GENERATE_KEYID: result 1; the others:\n"
         "result 0), else 1.\n"
         "A single call loads the library, calls it and unloads it: no device handle survives\n"
         "from one run to the next. Use a script for a session (OPEN, PAY, ..., CLOSE).\n"
         "With --repeat the library is loaded, the script run and the library unloaded N times.\n"
         "With --show-requests each request is printed before its result.\n"
         "--key-info prints the library's built-in key: the product key or a development key,\n"
         "and the SHA-256 of its public key (DER), which every registered shop's key id is bound to;\n"
         "with KEYID, also which key signs that key id's requests on this computer: the till's own\n"
         "key (GENERATE_KEYID with key=own made it here) or the built-in one.\n"
         "\n"
         "Exports (each: request in, result document, error text and result code out):\n"
         "  OPEN            open a device: <Driver>, <LogId>, <Connection>, <Parameters>\n"
         "  CLOSE           close the device of <Handle>\n"
         "  PAY             <Handle> and <Payment>: PAY (BEGIN, DO, COMMIT, ROLLBACK), REFUND, VOID\n"
         "  REPRINT         <Handle> and <Reprint>\n"
         "  GETSTATUS       no request; always 0\n"
         "  DAYCLOSE        <Handle> and <DayClose>\n"
         "  GETTOTALS       <Handle> and <GetTotals>\n"
         "  VERIFYTRAN      <Handle> and <VerifyTran><ReceiptId>reference</ReceiptId>\n"
         "  VERSION         a driver name, e.g. QVPA_SATISPAY_10\n"
         "  GENERATE_KEYID  token=<activation token>|staging=<true|false>[|key=own]; 1 on success\n"
         "\n"
         "Script syntax:\n"
         "  # comment                      (outside a request)\n"
         "  CALL <EXPORT> [expect=<code>] [until=<Element>=<value> [max=<n>] [every=<ms>]]\n"
         "  <request, any number of lines>\n"
         "  END\n"
         "In a request ${Name} is the text of element Name in the latest result that had it,\n"
         "${Output} the whole last result, ${ErrorMessage} the last error text and ${env:NAME}\n"
         "an environment variable. expect= stops the script when the result code differs;\n"
         "until= repeats the call (at most max times, every ms apart) until the element has the\n"
         "value.\n"
         "\n"
         "Example:\n"
         "  CALL OPEN expect=0\n"
         "  <Request><Driver>QVPA_SATISPAY_10</Driver><LogId>POS1</LogId>\n"
         "    <Connection><Type>http</Type></Connection>\n"
         "    <Parameters><KeyID>${env:KEYID}</KeyID></Parameters></Request>\n"
         "  END\n"
         "  CALL PAY expect=0\n"
         "  <Request><Handle>${Handle}</Handle><Payment><Action>PAY</Action><Phase>BEGIN</Phase>\n"
         "    <Amount>12.50</Amount><Currency>EUR</Currency><Reference>R-1</Reference></Payment></Request>\n"
         "  END\n"
         "  CALL PAY until=Error=False max=60 every=1000\n"
         "  <Request><Handle>${Handle}</Handle><Payment><Action>PAY</Action><Phase>DO</Phase>\n"
         "    <Attributes>${PaymentNumber}</Attributes></Payment></Request>\n"
         "  END\n"
         "  CALL PAY expect=0\n"
         "  <Request><Handle>${Handle}</Handle><Payment><Action>PAY</Action><Phase>COMMIT</Phase></Payment></Request>\n"
         "  END\n"
         "  CALL CLOSE expect=0\n"
         "  <Request><Handle>${Handle}</Handle></Request>\n"
         "  END\n";
}

}  // namespace

// Exit codes are 0 on success, 1 when an export or script step fails, and 2 for a usage error or
// any exception.
int main(int argc, char** argv) {
  std::string library = DefaultLibrary();
  std::string script;
  std::string export_name;
  std::string text;
  std::string file;
  bool have_text = false;
  int repeat = 1;
  bool key_info = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option that needs a value matches only when another argument follows. A trailing
    // "--library" falls through to the positional branches and becomes the file name if none was
    // given yet.
    const bool has_value = i + 1 < argc;
    if (arg == "--library" && has_value) {
      library = argv[++i];
    } else if (arg == "--script" && has_value) {
      script = argv[++i];
    } else if (arg == "--repeat" && has_value) {
      // atoi yields 0 for non-numeric text, so "--repeat abc" is rejected here like "--repeat 0".
      repeat = std::atoi(argv[++i]);
      if (repeat < 1) {
        Usage(std::cerr);
        return 2;
      }
    } else if (arg == "--key-info") {
      key_info = true;
    } else if (arg == "--show-requests") {
      show_requests = true;
    } else if (arg == "--text" && has_value) {
      text = argv[++i];
      have_text = true;
    } else if (arg == "-h" || arg == "--help") {
      Usage(std::cout);
      return 0;
    } else if (export_name.empty() && script.empty() && arg[0] != '-') {
      export_name = arg;
    } else if (file.empty()) {
      file = arg;
    } else {
      Usage(std::cerr);
      return 2;
    }
  }
  // With --key-info, neither a script nor a file may be given. Otherwise exactly one of script and
  // export must be present; both or neither is a usage error.
  if (key_info ? !(script.empty() && file.empty()) : script.empty() == export_name.empty()) {
    Usage(std::cerr);
    return 2;
  }
  try {
    // export_name carries the optional key id here; an empty one prints only the built-in key.
    if (key_info) return PrintKeyInfo(library, export_name);
    if (!script.empty()) {
      // The script is read once and reused by every round, so edits to the file during a run are
      // not seen.
      const std::string script_text = ReadFileText(script);
      for (int round = 1; round <= repeat; ++round) {
        {
          // The inner block ends this DriverLibrary's lifetime before WaitUntilUnloaded checks
          // that the library is gone. A failing round returns its code at once, skipping later
          // rounds.
          DriverLibrary driver(library);
          if (const int rc = RunScript(driver, script_text); rc != 0) return rc;
        }
        // Each round must start from a fresh library, as a host that unloads expects.
        if (repeat > 1 && !qvpa::host::WaitUntilUnloaded(library, std::chrono::seconds(10))) {
          // After 10 seconds the library still counts as loaded, so later rounds would not start
          // from a fresh library.
          std::cerr << "round " << round << ": the library is still loaded after unloading\n";
          return 1;
        }
      }
      return 0;
    }
    DriverLibrary driver(library);
    std::string request = text;
    // --text wins even when empty. Otherwise a missing file or "-" reads the request from standard
    // input, and any other name is read as a file.
    if (!have_text) request = (file.empty() || file == "-") ? ReadAll(std::cin) : ReadFileText(file);
    PrintRequest(export_name, request);
    const Answer answer = driver.Call(export_name, request);
    Print(export_name, answer);
    // The export's own verdict: GENERATE_KEYID answers 1 on success, every other export 0.
    return answer.result == (export_name == "GENERATE_KEYID" ? 1 : 0) ? 0 : 1;
  } catch (const std::exception& e) {
    // Failures reading files, loading the library or parsing the script end here with exit code 2,
    // the same as a usage error.
    std::cerr << "qvpa-host: " << e.what() << "\n";
    return 2;
  }
}
