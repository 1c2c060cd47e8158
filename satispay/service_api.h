// What kPayment_SATISPAY writes into the service's URLs and reads from its answers, shared by
// the device's payment flow and its verification.
#ifndef QVPA_SATISPAY_SERVICE_API_H_
#define QVPA_SATISPAY_SERVICE_API_H_

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "satispay/signed_request.h"

namespace qvpa {

inline constexpr const char16_t* kPayments = u"payments";  // the payments resource
inline constexpr int32_t kPost = static_cast<int32_t>(SatispayMethod::Post);
inline constexpr int32_t kPut = static_cast<int32_t>(SatispayMethod::Put);
inline constexpr int32_t kGet = static_cast<int32_t>(SatispayMethod::Get);
// The journal's status of a BEGIN the service refused or never received.
inline constexpr const char16_t* kNotMade = u"NOT_MADE";

// A path segment or query value taken from outside (the host's request, the service's
// answers) cannot leave its place in the URL: anything but unreserved characters is
// percent-encoded, and so are the dots of a "." or ".." segment.
std::u16string EncodeUrlPart(std::u16string_view aValue);

// The answer of a successful request as a JSON object; throws EQVError otherwise, so
// that an answer the driver cannot read never counts as a success.
nlohmann::json ParseAnswerObject(const std::u16string& aText);

}  // namespace qvpa

#endif  // QVPA_SATISPAY_SERVICE_API_H_
