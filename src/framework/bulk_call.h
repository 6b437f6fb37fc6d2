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

namespace corvanta::fw {

struct BulkCall {
    std::string key;
    std::string command;
    std::string args_json;
    ByteParts bytes;  // its parts point into the body
};

// Any body that does not follow the layout reads as "invalid message", the message path's text.
// The parts point into `body`, which the caller keeps while they are read.
Result<BulkCall> read_bulk_call(std::string_view body);
// The same, taking the body: it becomes the call's text (a text-only call) or what its parts
// point into (`bytes.keep`), so the call holds no second copy of it.
Result<BulkCall> read_bulk_call(std::string&& body);

}  // namespace corvanta::fw
