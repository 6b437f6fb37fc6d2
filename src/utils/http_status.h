#pragma once
// The standard reason phrases of HTTP status codes (RFC 9110 wording), for the client's error
// texts and the loopback endpoint's status lines alike.
#include <string>

namespace corvanta::http {

// "Not Found" for 404; "<unknown status code>" for a code without a standard phrase.
std::string reason_phrase(long status);

}  // namespace corvanta::http
