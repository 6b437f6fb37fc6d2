#pragma once
// A call as the body of a request to the loopback endpoint:
//   key "\n" command as a JSON string "\n" [nonce, length...] "\n" byte parts... argument text
// Each byte part stands in the text as the JSON string "\u0000<nonce>:<index>" and becomes
// the same value the page would have sent as text: an array of numbers.
#include <string>
#include <string_view>

#include "framework/result.h"

namespace corvanta::fw::gtk {

struct BulkCall {
    std::string key;
    std::string command;
    std::string args_json;
};

// Any body that does not follow the layout reads as "invalid message", the message path's text.
Result<BulkCall> read_bulk_call(std::string_view body);

}  // namespace corvanta::fw::gtk
