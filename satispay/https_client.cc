/*
 * Checks a request's header names and values and its URL before the platform-specific Send runs,
 * and turns any rejection into a refused failure. It also extracts the reason phrase from a raw
 * HTTP status line.
 */
#include "satispay/https_client.h"

#include <string_view>

#include "io/header_text.h"

namespace qvpa {

HttpsResponse HttpsClient::Execute(const HttpsRequest& request) {
  try {
    for (const auto& [name, value] : request.headers) CheckHeader(name, value);
    if (!request.user_agent.empty()) CheckHeader("User-Agent", request.user_agent);
    if (!request.content_type.empty()) CheckHeader("Content-Type", request.content_type);
  } catch (const EQVError& refused) {
    // Zero sends: the request was refused before anything could go out.
    throw EHttpsFailure(HttpsFailureKind::kRefused, refused.Message(), 0);
  }
  // The URL goes out in the request line: no blank or control character may end it early.
  for (const char c : request.url) {
    // Bytes 0x00 to 0x20 cover space, tab, CR and LF, and 0x7F is DEL. Bytes from 0x80 up, as in
    // UTF-8 text, pass this check.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) {
      throw EHttpsFailure(HttpsFailureKind::kRefused,
                          u"URL is not valid: it cannot hold blanks or control characters", 0);
    }
  }
  return Send(request);
}

// For example, "HTTP/1.1 404 Not Found\r\n" gives "Not Found", keeping any blanks inside the
// phrase. "HTTP/1.1 200" has no second blank and gives an empty string.
std::string ReasonPhraseOfStatusLine(std::string_view status_line) {
  while (!status_line.empty() && (status_line.back() == '\r' || status_line.back() == '\n')) {
    status_line.remove_suffix(1);
  }
  // "HTTP/1.1" SP status-code SP reason-phrase
  const std::size_t first_blank = status_line.find(' ');
  if (first_blank == std::string_view::npos) return {};
  const std::size_t second_blank = status_line.find(' ', first_blank + 1);
  if (second_blank == std::string_view::npos) return {};
  return std::string(status_line.substr(second_blank + 1));
}

}  // namespace qvpa
