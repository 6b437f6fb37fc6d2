/*
 * Turns the JSON text of one window declaration into a WindowSpec, and a WindowSpec into the
 * framework's WindowDecl. Reading is driven by a table: each key is looked up in an index of
 * accepted spellings, which leads to a field entry whose setter calls the read overload for that
 * member's type. A reader returns nullopt on success and an error text otherwise, and the first
 * error ends the whole read. The tables are built on first use and shared by later calls; the
 * index stores positions in the field table, so it is derived from that table.
 */
#include "context/window_spec.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <set>

#include "framework/strict_json.h"
#include "utils/text.h"
#include "utils/url.h"

namespace corvanta::context {

namespace {

using fw::Json;
using Setter = std::function<std::optional<std::string>(const Json&, WindowSpec&)>;

// Builds the error text for a value of the wrong type or range; what names the form that was
// wanted.
std::optional<std::string> expect(const Json& v, std::string_view what) { return strict_json::invalid_type(v, what); }

std::optional<std::string> read(const Json& v, bool& out) {
    if (!v.is_boolean()) return expect(v, "a boolean");
    out = v.get<bool>();
    return std::nullopt;
}
// Whole numbers are accepted too: 800 is read as 800.0.
std::optional<std::string> read(const Json& v, double& out) {
    if (!v.is_number()) return expect(v, "a number");
    out = v.get<double>();
    return std::nullopt;
}
std::optional<std::string> read(const Json& v, std::string& out) {
    if (!v.is_string()) return expect(v, "a string");
    out = v.get<std::string>();
    return std::nullopt;
}
std::optional<std::string> read(const Json& v, uint32_t& out) {
    // The range is tested at 64 bits before narrowing; otherwise 4294967296 would wrap to 0.
    // Negative and fractional numbers fail the first test, and it also keeps get from running on a
    // value that is not a number.
    if (!v.is_number_unsigned() || v.get<uint64_t>() > UINT32_MAX) return expect(v, "an unsigned 32-bit integer");
    out = v.get<uint32_t>();
    return std::nullopt;
}
std::optional<std::string> read(const Json& v, uint8_t& out) {
    // Same order as the 32-bit reader: 256 is refused here instead of wrapping to 0.
    if (!v.is_number_unsigned() || v.get<uint64_t>() > 255) return expect(v, "an integer from 0 to 255");
    out = v.get<uint8_t>();
    return std::nullopt;
}
std::optional<std::string> read(const Json& v, Theme& out) {
    std::string s;
    if (auto e = read(v, s)) return e;
    // Case does not matter and there is no error for an unknown name: "DARK" gives Dark, while any
    // text other than "dark" gives Light.
    out = ascii_lower(s) == "dark" ? Theme::Dark : Theme::Light;
    return std::nullopt;
}
std::optional<std::string> read(const Json& v, TitleBarStyle& out) {
    std::string s;
    if (auto e = read(v, s)) return e;
    s = ascii_lower(s);
    // Unknown names fall back to Plain, so only a value that is not a string is refused.
    out = s == "transparent" ? TitleBarStyle::Transparent : s == "overlay" ? TitleBarStyle::Overlay : TitleBarStyle::Plain;
    return std::nullopt;
}
std::optional<std::string> read(const Json& v, BackgroundThrottling& out) {
    static const std::map<std::string, BackgroundThrottling> names = {
        {"disabled", BackgroundThrottling::Disabled}, {"suspend", BackgroundThrottling::Suspend},
        {"throttle", BackgroundThrottling::Throttle}};
    // The type is tested first so that get<std::string> is not called on a non-string; such a
    // value takes the same error path as an unknown name. The match is exact, so "Suspend" is
    // refused.
    auto it = v.is_string() ? names.find(v.get<std::string>()) : names.end();
    if (it == names.end()) return expect(v, "one of \"disabled\", \"suspend\", \"throttle\"");
    out = it->second;
    return std::nullopt;
}
std::optional<std::string> read(const Json& v, ScrollBarStyle& out) {
    // Comparing the JSON value itself with a literal is false for anything but that string, so no
    // separate type test is needed.
    if (v == "default") out = ScrollBarStyle::Default;
    else if (v == "fluentOverlay") out = ScrollBarStyle::FluentOverlay;
    else return expect(v, "one of \"default\", \"fluentOverlay\"");
    return std::nullopt;
}
std::optional<std::string> read(const Json& v, WindowUrl& out) {
    std::string s;
    if (auto e = read(v, s)) return e;
    // A text that parses as a URL is stored in the parser's own written form, and its scheme
    // decides between External and Other.
    if (auto u = url::parse(s)) {
        out.kind = u->scheme() == "http" || u->scheme() == "https" ? WindowUrl::Kind::External : WindowUrl::Kind::Other;
        out.text = u->href();
    } else {
        // What does not parse as a URL is taken as a page of the app and kept exactly as written,
        // so this reader refuses only non-strings.
        out = {WindowUrl::Kind::App, s};
    }
    return std::nullopt;
}
std::optional<std::string> read(const Json& v, PreventOverflow& out) {
    if (v.is_boolean()) {
        out = v.get<bool>();
        return std::nullopt;
    }
    // Both sides of the margin are required; {"width": 10} alone is refused.
    if (!v.is_object() || !v.contains("width") || !v.contains("height"))
        return expect(v, "a boolean or a margin {width, height}");
    // Filled separately so that out keeps its old value if either side is refused.
    OverflowMargin m;
    if (auto e = read(v["width"], m.width)) return e;
    if (auto e = read(v["height"], m.height)) return e;
    out = m;
    return std::nullopt;
}
std::optional<std::string> read(const Json& v, LogicalPosition& out) {
    // Both coordinates must be present, though either may be a whole number or a fraction.
    if (!v.is_object() || !v.contains("x") || !v.contains("y")) return expect(v, "a position {x, y}");
    if (auto e = read(v["x"], out.x)) return e;
    return read(v["y"], out.y);
}
// "#rrggbb", "#rrggbbaa" or [r, g, b] / [r, g, b, a].
std::optional<std::string> read(const Json& v, Color& out) {
    if (v.is_string()) {
        std::string s = v.get<std::string>();
        // Every digit is checked before conversion because std::stoul would accept a sign or
        // leading space, and would throw on text without digits.
        bool hex = (s.size() == 7 || s.size() == 9) && s[0] == '#' &&
                   std::all_of(s.begin() + 1, s.end(), [](unsigned char c) { return std::isxdigit(c); });
        if (!hex) return expect(v, "a colour");
        // Reads the two hex digits at position i: "#ff8000" gives 255, 128 and 0 from positions 1,
        // 3 and 5.
        auto at = [&](size_t i) { return static_cast<uint8_t>(std::stoul(s.substr(i, 2), nullptr, 16)); };
        // Without a fourth pair the colour is opaque. Writing uint8_t{255} keeps both arms of the
        // choice at uint8_t; a plain 255 would make the result an int, which the braces refuse to
        // narrow.
        out = {at(1), at(3), at(5), s.size() == 9 ? at(7) : uint8_t{255}};
        return std::nullopt;
    }
    if (!v.is_array() || v.size() < 3 || v.size() > 4) return expect(v, "a colour");
    // Maps array positions to channels, so element i is read into channel i by the 0 to 255
    // reader.
    uint8_t* ch[] = {&out.red, &out.green, &out.blue, &out.alpha};
    // Set before the loop so that three elements leave the colour opaque; a fourth overwrites it.
    out.alpha = 255;
    for (size_t i = 0; i < v.size(); ++i)
        if (auto e = read(v[i], *ch[i])) return e;
    return std::nullopt;
}
std::optional<std::string> read(const Json& v, std::array<uint8_t, 16>& out) {
    // The length must match exactly, as the array has no way to record a shorter one.
    if (!v.is_array() || v.size() != 16) return expect(v, "an array of 16 bytes");
    for (size_t i = 0; i < 16; ++i)
        if (auto e = read(v[i], out[i])) return e;
    return std::nullopt;
}
// Appends to out without clearing it, so the caller must pass an empty list. The effects list
// qualifies: it belongs to a WindowEffects freshly built by the optional reader.
std::optional<std::string> read(const Json& v, std::vector<std::string>& out) {
    if (!v.is_array()) return expect(v, "a sequence");
    for (const auto& e : v) {
        std::string s;
        if (auto err = read(e, s)) return err;
        out.push_back(std::move(s));
    }
    return std::nullopt;
}
// Declared ahead because the two need each other: the optional reader below must see this overload
// where it is defined, and the body of this one reads optional members through that template. An
// overload for a new member type likewise belongs above the template.
std::optional<std::string> read(const Json& v, WindowEffects& out);
// Adds null to what the inner type accepts. As the optional fields of WindowSpec start unset, null
// has the same effect there as leaving the key out.
template <class T>
std::optional<std::string> read(const Json& v, std::optional<T>& out) {
    if (v.is_null()) {
        out.reset();
        return std::nullopt;
    }
    // Read into a fresh value first, so a refused value leaves out unchanged.
    T t{};
    if (auto e = read(v, t)) return e;
    out = std::move(t);
    return std::nullopt;
}
std::optional<std::string> read(const Json& v, WindowEffects& out) {
    if (!v.is_object() || !v.contains("effects")) return expect(v, "window effects {effects, state, radius, color}");
    if (auto e = read(v["effects"], out.effects)) return e;
    // The three optional keys go through one loop; each lambda picks the reader for its own
    // member.
    for (auto [key, fn] : {std::pair<const char*, std::function<std::optional<std::string>(const Json&)>>{
                               "state", [&](const Json& j) { return read(j, out.state); }},
                           {"radius", [&](const Json& j) { return read(j, out.radius); }},
                           {"color", [&](const Json& j) { return read(j, out.color); }}}) {
        // An absent key leaves its member unset, and so does an explicit null.
        if (v.contains(key))
            if (auto e = fn(v[key])) return e;
    }
    return std::nullopt;
}

// Makes a setter for one member. The read overload is chosen at compile time from the member's
// type, so a field whose type has no reader does not compile.
template <class M>
Setter member(M WindowSpec::*m) {
    return [m](const Json& v, WindowSpec& s) { return read(v, s.*m); };
}

// One row of the field table: the main spelling of a key and the function that stores its value.
struct FieldDef {
    const char* name;
    Setter set;
};

// In declaration order.
const std::vector<FieldDef>& fields() {
    // A row's position is the field's identity in key_index and in the duplicate check. A member
    // added to WindowSpec needs a row here, or its key is refused as unknown.
    static const std::vector<FieldDef> f = {
        {"label", member(&WindowSpec::label)},
        {"create", member(&WindowSpec::create)},
        {"url", member(&WindowSpec::url)},
        {"userAgent", member(&WindowSpec::userAgent)},
        {"dragDropEnabled", member(&WindowSpec::dragDropEnabled)},
        {"center", member(&WindowSpec::center)},
        {"x", member(&WindowSpec::x)},
        {"y", member(&WindowSpec::y)},
        {"width", member(&WindowSpec::width)},
        {"height", member(&WindowSpec::height)},
        {"minWidth", member(&WindowSpec::minWidth)},
        {"minHeight", member(&WindowSpec::minHeight)},
        {"maxWidth", member(&WindowSpec::maxWidth)},
        {"maxHeight", member(&WindowSpec::maxHeight)},
        {"preventOverflow", member(&WindowSpec::preventOverflow)},
        {"resizable", member(&WindowSpec::resizable)},
        {"maximizable", member(&WindowSpec::maximizable)},
        {"minimizable", member(&WindowSpec::minimizable)},
        {"closable", member(&WindowSpec::closable)},
        {"title", member(&WindowSpec::title)},
        {"fullscreen", member(&WindowSpec::fullscreen)},
        {"focus", member(&WindowSpec::focus)},
        {"focusable", member(&WindowSpec::focusable)},
        {"transparent", member(&WindowSpec::transparent)},
        {"maximized", member(&WindowSpec::maximized)},
        {"visible", member(&WindowSpec::visible)},
        {"decorations", member(&WindowSpec::decorations)},
        {"alwaysOnBottom", member(&WindowSpec::alwaysOnBottom)},
        {"alwaysOnTop", member(&WindowSpec::alwaysOnTop)},
        {"visibleOnAllWorkspaces", member(&WindowSpec::visibleOnAllWorkspaces)},
        {"contentProtected", member(&WindowSpec::contentProtected)},
        {"skipTaskbar", member(&WindowSpec::skipTaskbar)},
        {"windowClassname", member(&WindowSpec::windowClassname)},
        {"theme", member(&WindowSpec::theme)},
        {"titleBarStyle", member(&WindowSpec::titleBarStyle)},
        {"trafficLightPosition", member(&WindowSpec::trafficLightPosition)},
        {"hiddenTitle", member(&WindowSpec::hiddenTitle)},
        {"acceptFirstMouse", member(&WindowSpec::acceptFirstMouse)},
        {"tabbingIdentifier", member(&WindowSpec::tabbingIdentifier)},
        {"additionalBrowserArgs", member(&WindowSpec::additionalBrowserArgs)},
        {"shadow", member(&WindowSpec::shadow)},
        {"windowEffects", member(&WindowSpec::windowEffects)},
        {"incognito", member(&WindowSpec::incognito)},
        {"parent", member(&WindowSpec::parent)},
        {"proxyUrl", member(&WindowSpec::proxyUrl)},
        {"zoomHotkeysEnabled", member(&WindowSpec::zoomHotkeysEnabled)},
        {"browserExtensionsEnabled", member(&WindowSpec::browserExtensionsEnabled)},
        {"useHttpsScheme", member(&WindowSpec::useHttpsScheme)},
        {"devtools", member(&WindowSpec::devtools)},
        {"backgroundColor", member(&WindowSpec::backgroundColor)},
        {"backgroundThrottling", member(&WindowSpec::backgroundThrottling)},
        {"javascriptDisabled", member(&WindowSpec::javascriptDisabled)},
        {"allowLinkPreview", member(&WindowSpec::allowLinkPreview)},
        {"disableInputAccessoryView", member(&WindowSpec::disableInputAccessoryView)},
        {"dataDirectory", member(&WindowSpec::dataDirectory)},
        {"dataStoreIdentifier", member(&WindowSpec::dataStoreIdentifier)},
        {"scrollBarStyle", member(&WindowSpec::scrollBarStyle)},
        {"activityName", member(&WindowSpec::activityName)},
        {"createdByActivityName", member(&WindowSpec::createdByActivityName)},
        {"requestedBySceneIdentifier", member(&WindowSpec::requestedBySceneIdentifier)},
        {"generalAutofillEnabled", member(&WindowSpec::generalAutofillEnabled)},
    };
    return f;
}

// Puts a hyphen before each capital and lowers it: "minWidth" becomes "min-width",
// "useHttpsScheme" becomes "use-https-scheme", and "label" stays as it is.
std::string hyphenated(std::string_view camel) {
    std::string out;
    for (char c : camel) {
        if (std::isupper(static_cast<unsigned char>(c))) {
            out += '-';
            out += ascii_lower(c);
        } else {
            out += c;
        }
    }
    return out;
}

// accepted name -> index into fields()
const std::map<std::string, size_t>& key_index() {
    static const std::map<std::string, size_t> idx = [] {
        std::map<std::string, size_t> m;
        const auto& f = fields();
        for (size_t i = 0; i < f.size(); ++i) {
            std::string name = f[i].name;
            m[name] = i;
            // The second spelling gets the same index as the first, which is how the reader
            // recognises them as one field. A single-word name has no second form to add.
            if (name != "windowClassname" && hyphenated(name) != name) m[hyphenated(name)] = i;
            if (name == "disableInputAccessoryView") m["disable_input_accessory_view"] = i;
        }
        return m;
    }();
    return idx;
}

}  // namespace

bool valid_window_label(std::string_view label) {
    // all_of is true for an empty range, so the empty label needs its own test.
    if (label.empty()) return false;
    // Bytes of multi-byte UTF-8 sequences count as letters: the check is for ASCII punctuation
    // and white space, which are what break window and scheme identifiers.
    return std::all_of(label.begin(), label.end(), [](char ch) {
        // The cast is required: isalnum has undefined behaviour for negative values, which a plain
        // char may hold. With this rule "main-2" passes, while "my window" and "a.b" do not.
        auto c = static_cast<unsigned char>(ch);
        return c >= 0x80 || std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
    });
}

const std::vector<std::string>& accepted_window_keys() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> v;
        // Map order makes the list sorted by spelling, not by the order of the fields.
        for (const auto& [k, i] : key_index()) v.push_back(k);
        return v;
    }();
    return keys;
}

fw::Result<WindowSpec> read_window_spec(std::string_view json_text) {
    auto doc = strict_json::parse(json_text);
    if (!doc) return std::move(doc).take_error();
    const Json& obj = *doc;
    if (!obj.is_object()) return fw::Error(strict_json::invalid_type(obj, "a window declaration (a map)"));
    // Starts with all defaults in place, so keys that are left out need no further handling.
    WindowSpec spec;
    // Holds field positions, not spellings: {"minWidth": 1, "min-width": 2} ends with "duplicate
    // field `minWidth`".
    std::set<size_t> seen;
    const auto& f = fields();
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        auto k = key_index().find(it.key());
        if (k == key_index().end()) return fw::Error("unknown field `" + it.key() + "`");
        if (!seen.insert(k->second).second) return fw::Error(std::string("duplicate field `") + f[k->second].name + "`");
        // The error quotes the key as the author of the declaration spelled it, not its main
        // spelling.
        if (auto e = f[k->second].set(it.value(), spec)) return fw::Error("field `" + it.key() + "`: " + *e);
    }
    // Checked after the loop so that it covers both a given label and the default "main".
    if (!valid_window_label(spec.label)) return fw::Error("invalid window label `" + spec.label + "`");
    return spec;
}

// A field-by-field copy without checks; the label rule is enforced by read_window_spec, not here.
// Of the URL only the text goes along, not its kind.
fw::WindowDecl to_window_decl(const WindowSpec& s) {
    fw::WindowDecl d;
    d.label = s.label;
    d.url = s.url.text;
    d.title = s.title;
    d.width = s.width;
    d.height = s.height;
    // A position needs both coordinates.
    if (s.x && s.y) {
        // With x 40 and no y, neither is passed on and both keep the WindowDecl defaults.
        d.x = s.x;
        d.y = s.y;
    }
    d.min_width = s.minWidth;
    d.min_height = s.minHeight;
    d.center = s.center;
    d.resizable = s.resizable;
    d.fullscreen = s.fullscreen;
    d.maximized = s.maximized;
    d.decorations = s.decorations;
    d.transparent = s.transparent;
    d.always_on_top = s.alwaysOnTop;
    d.skip_taskbar = s.skipTaskbar;
    d.visible = s.visible;
    d.focus = s.focus;
    d.create = s.create;
    return d;
}

}  // namespace corvanta::context
