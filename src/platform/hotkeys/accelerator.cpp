/*
 * Turns hotkey text into a bit set of modifiers plus one canonical key name, and back into text.
 * Parsing cuts the input at each plus sign: a part with another plus sign after it must be a
 * modifier, and the last part must be a key. Both kinds are lowered and looked up in alias tables,
 * so different spellings of one combination compare equal once parsed. Nothing is shared between
 * calls, and bad input comes back as an error quoting the whole text.
 */
#include "platform/hotkeys/accelerator.h"

#include <cctype>
#include <utility>

#include "utils/number.h"
#include "utils/text.h"

namespace corvanta::hotkeys {

namespace {

struct Name {
    const char* spelling;  // lower case
    const char* canonical;
};

constexpr Name kModifiers[] = {
    {"ctrl", "Ctrl"}, {"control", "Ctrl"}, {"commandorcontrol", "Ctrl"}, {"cmdorctrl", "Ctrl"},
    {"alt", "Alt"}, {"shift", "Shift"}, {"super", "Super"},
};

constexpr Name kKeys[] = {
    {"space", "Space"}, {"enter", "Enter"}, {"return", "Enter"}, {"tab", "Tab"}, {"escape", "Escape"},
    {"esc", "Escape"}, {"backspace", "Backspace"}, {"up", "Up"}, {"down", "Down"}, {"left", "Left"},
    {"right", "Right"}, {"arrowup", "Up"}, {"arrowdown", "Down"}, {"arrowleft", "Left"},
    {"arrowright", "Right"}, {"home", "Home"}, {"end", "End"}, {"pageup", "PageUp"},
    {"pagedown", "PageDown"}, {"insert", "Insert"}, {"delete", "Delete"}, {"plus", "Plus"},
    {"-", "-"}, {"=", "="}, {"[", "["}, {"]", "]"}, {"\\", "\\"}, {";", ";"}, {"'", "'"}, {",", ","},
    {".", "."}, {"/", "/"}, {"`", "`"},
};

// Expects a canonical name from kModifiers; whatever is not one of the first three counts as
// Super, so a new modifier needs its own test here.
unsigned modifier_bit(const std::string& canonical) {
    if (canonical == "Ctrl") return kCtrl;
    if (canonical == "Alt") return kAlt;
    if (canonical == "Shift") return kShift;
    return kSuper;
}

// The comparison is exact, so callers lower the spelling first and the tables hold lower-case
// spellings.
const char* find(const Name* table, size_t n, const std::string& spelling) {
    for (size_t i = 0; i < n; ++i)
        if (spelling == table[i].spelling) return table[i].canonical;
    return nullptr;
}

std::string key_name(const std::string& part) {
    std::string l = ascii_lower(part);
    if (l.size() == 1 && std::isalnum(static_cast<unsigned char>(l[0])))
        return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(l[0]))));
    // A lone "f" was already taken as the letter. "f5" gives "F5", while "f05" and "f25" fall
    // through to the table, match nothing and end as an empty name.
    if (l.size() >= 2 && l[0] == 'f' && l[1] != '0') {
        // Any number of digits may follow; one too large for a number is just no function key.
        auto n = parse_digits<unsigned>(std::string_view(l).substr(1));
        if (n && *n >= 1 && *n <= 24) return "F" + std::to_string(*n);
    }
    if (const char* c = find(kKeys, std::size(kKeys), l)) return c;
    return {};
}

}  // namespace

std::string Accelerator::text() const {
    std::string out;
    // The fixed order makes the text independent of the input order: "shift+control+a" parses to
    // bits 4 and 1 and prints as "Ctrl+Shift+A".
    for (auto [bit, name] : {std::pair{kCtrl, "Ctrl"}, {kAlt, "Alt"}, {kShift, "Shift"}, {kSuper, "Super"}})
        if (modifiers & bit) out += std::string(name) + "+";
    return out + key;
}

fw::Result<Accelerator> parse_accelerator(std::string_view text) {
    auto fail = [&](const std::string& why) {
        return fw::Error("invalid accelerator \"" + std::string(text) + "\": " + why);
    };
    if (text.empty()) return fail("empty");
    Accelerator acc;
    size_t start = 0;
    while (true) {
        size_t plus = text.find('+', start);
        bool last = plus == std::string_view::npos;
        std::string part(text.substr(start, last ? std::string_view::npos : plus - start));
        // "Ctrl+" leaves an empty last part and "Ctrl++" an empty middle one. The plus key is
        // therefore written "Plus", never as the sign itself.
        if (part.empty()) return fail(last ? "no key after the modifiers" : "empty part");
        if (!last) {
            const char* m = find(kModifiers, std::size(kModifiers), ascii_lower(part));
            if (!m) return fail("\"" + part + "\" is not a modifier");
            unsigned bit = modifier_bit(m);
            // Testing the bit rather than the spelling also catches aliases, as in
            // "ctrl+control+a".
            if (acc.modifiers & bit) return fail("modifier " + std::string(m) + " given twice");
            acc.modifiers |= bit;
            start = plus + 1;
            continue;
        }
        // Catches text that ends in a modifier, such as "ctrl+shift", which would otherwise be
        // reported as an unknown key.
        if (find(kModifiers, std::size(kModifiers), ascii_lower(part))) return fail("no key after the modifiers");
        acc.key = key_name(part);
        if (acc.key.empty()) return fail("unknown key \"" + part + "\"");
        return acc;
    }
}

std::string already_registered(const std::string& accelerator, const std::string& held_as) {
    return "\"" + accelerator + "\": the same keys are already registered as \"" + held_as + "\"";
}

}  // namespace corvanta::hotkeys
