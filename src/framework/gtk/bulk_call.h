#pragma once
// A call as the body of a request to the loopback endpoint:
//   key "\n" command as a JSON string "\n" [nonce, length...] "\n" byte parts... argument text
// Each byte part stands in the text as the JSON string "\u0000<nonce>:<index>" and reaches the
// command as a binary value, which every kind but a byte array reads as the array of numbers the
// page would have sent as text.
#include <string>
#include <string_view>

#include "framework/json.h"
#include "framework/result.h"

namespace corvanta::fw::gtk {

struct BulkCall {
    std::string key;
    std::string command;
    std::string args_json;
    fw::ByteParts bytes;  // its parts point into the body: the caller keeps it in `bytes.keep`
};

// Any body that does not follow the layout reads as "invalid message", the message path's text.
Result<BulkCall> read_bulk_call(std::string_view body);

}  // namespace corvanta::fw::gtk
