/*
 * Runs a registered command and delivers its answer. The run reads the argument text if there is
 * any, calls the body and turns exceptions into error replies. The reply helpers empty inv.reply
 * after use, which marks the call as answered and stops a second answer.
 */
#include "framework/command.h"

#include <exception>

#include "framework/app.h"

namespace corvanta::fw {

// Numbers and booleans are shown with their value, while strings, arrays and objects are named by
// kind only, so a large argument does not swell the error text.
std::string describe_json(const OJson& v) {
    switch (v.type()) {
        case OJson::value_t::null: return "null";
        case OJson::value_t::boolean: return std::string("the boolean ") + (v.get<bool>() ? "true" : "false");
        case OJson::value_t::string: return "a string";
        case OJson::value_t::number_float: return "the number " + v.dump();
        case OJson::value_t::number_integer:
        case OJson::value_t::number_unsigned: return "the integer " + v.dump();
        case OJson::value_t::array:
        case OJson::value_t::binary: return "an array";  // a byte part
        case OJson::value_t::object: return "an object";
        default: return "an unsupported value";
    }
}

namespace detail {
// The type is lost in the returned pointer; resolve casts it back to the T whose typeid it passed.
std::shared_ptr<void> lookup_state(App& app, const std::type_info& t) {
    (void)t;
    return app.states().get_by_type(t);
}
void reply_error(Invocation& inv, std::string text) {
    if (inv.reply) inv.reply(false, std::move(text));
    inv.reply = nullptr;
}
void reply_encoded(Invocation& inv, JsonText&& v) {
    size_t bytes = 0;
    for (const auto& p : v.parts) bytes += p.size();
    // The sizes of all parts are added up: 10000 and 7000 bytes make 17000, which reaches the
    // limit of 16384 and goes out as parts.
    if (inv.reply && inv.reply_parts && bytes >= kAnswerPartsFrom) inv.reply_parts(std::move(v));
    else if (inv.reply) inv.reply(true, with_byte_arrays(std::move(v)));
    inv.reply = nullptr;
    inv.reply_parts = nullptr;
}
void reply_ok(Invocation& inv, OJson&& v) {
    // If this throws, inv.reply is still set, so run can answer with the failure.
    std::string text = dump(v);
    v = nullptr;
    if (inv.reply) inv.reply(true, std::move(text));
    inv.reply = nullptr;
}
}  // namespace detail

bool CommandTable::run(Invocation& inv) const {
    auto it = bodies_.find(inv.command);
    // Nothing has been answered here, so the caller must reply. Every return below is true, even
    // for a failed command.
    if (it == bodies_.end()) return false;
    if (inv.args_text) {
        auto args = read_args(*inv.args_text, inv.bytes.parts.empty() ? nullptr : &inv.bytes);
        inv.args_text.reset();
        inv.bytes = {};
        if (!args) {
            std::string why = args.error() == kTooDeep ? args.error() : invalid_json_args(inv.command);
            detail::reply_error(inv, std::move(why));
            return true;
        }
        inv.args = std::move(*args);
    }
    try {
        it->second(inv);
    } catch (const std::exception& e) {
        // Has no effect if the body answered before it threw.
        detail::reply_error(inv, "command `" + inv.command + "` failed: " + e.what());
    } catch (...) {
        detail::reply_error(inv, "command `" + inv.command + "` failed");
    }
    // A body that forgot to answer still settles the promise.
    if (inv.reply) detail::reply_ok(inv, nullptr);
    return true;
}

}  // namespace corvanta::fw
