// libFuzzer target for the bulk-call reader and the argument reader behind it: any body either
// reads as "invalid message" or as a call whose two readings (borrowed and owned) agree and whose
// text the argument reader takes without a fault.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "framework/bulk_call.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace fw = corvanta::fw;
    std::string body(reinterpret_cast<const char*>(data), size);
    auto borrowed = fw::read_bulk_call(std::string_view(body));
    auto owned = fw::read_bulk_call(std::string(body));
    if (borrowed.ok() != owned.ok()) std::abort();
    if (!borrowed) {
        if (borrowed.error() != "invalid message" || owned.error() != "invalid message") std::abort();
        return 0;
    }
    if (borrowed->args_json != owned->args_json || borrowed->bytes.parts.size() != owned->bytes.parts.size()) std::abort();
    for (size_t i = 0; i < owned->bytes.parts.size(); ++i)
        if (borrowed->bytes.parts[i] != owned->bytes.parts[i]) std::abort();
    auto args = fw::read_args(owned->args_json, owned->bytes.parts.empty() ? nullptr : &owned->bytes);
    (void)args;
    return 0;
}
