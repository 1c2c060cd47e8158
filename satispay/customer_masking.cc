/*
 * Masks customers' ids and names in a JSON answer for the log. MaskCustomers returns the text
 * untouched unless it contains "CONSUMER" and parses as JSON. It then walks the tree with MaskIn
 * and serialises the tree again only when something was masked.
 */
#include "satispay/customer_masking.h"

#include <nlohmann/json.hpp>

#include "base/text.h"

namespace qvpa {
namespace {

using Json = nlohmann::ordered_json;  // keeps the answer's order of members

// Masks in place; true when something was masked.
bool MaskIn(Json& aValue) {
  bool masked = false;
  if (aValue.is_array()) {
    // The recursive call comes before the ||, so every item is visited even after an earlier one
    // has already masked something.
    for (Json& item : aValue) masked = MaskIn(item) || masked;
    return masked;
  }
  if (!aValue.is_object()) return false;
  const auto type = aValue.find("type");
  // Only an exact, string-valued "CONSUMER" type triggers masking; an id or name that is missing
  // or not a string is skipped.
  if (type != aValue.end() && type->is_string() && type->get<std::string>() == "CONSUMER") {
    for (const char* field : {"id", "name"}) {
      const auto value = aValue.find(field);
      if (value == aValue.end() || !value->is_string()) continue;
      *value = ToUtf8(MaskSecret(FromUtf8(value->get<std::string>())));
      masked = true;
    }
  }
  // Recursion continues into every member, including those of a customer object, so customers
  // nested at any depth are reached.
  for (auto& item : aValue.items()) masked = MaskIn(item.value()) || masked;
  return masked;
}

}  // namespace

std::u16string MaskSecret(const std::u16string& aSecret) {
  // Counts UTF-16 code units: "ab" becomes "**", "xyz1" becomes "**z1", and "c-12345" becomes
  // "*****45".
  if (aSecret.size() <= 2) return std::u16string(aSecret.size(), u'*');
  return std::u16string(aSecret.size() - 2, u'*') + aSecret.substr(aSecret.size() - 2);
}

std::u16string MaskCustomers(const std::u16string& aAnswer) {
  if (aAnswer.find(u"CONSUMER") == std::u16string::npos) return aAnswer;
  // With exceptions off, malformed text yields a discarded value instead of throwing.
  Json answer = Json::parse(ToUtf8(aAnswer), nullptr, false);
  if (answer.is_discarded() || !MaskIn(answer)) return aAnswer;
  // The dump is compact, keeps non-ASCII characters as they are and replaces invalid UTF-8, so
  // original whitespace is lost only when something was masked.
  return FromUtf8(answer.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace qvpa
