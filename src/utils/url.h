#pragma once

// A WHATWG URL parser and serializer. Where later editions of the standard changed output, it
// keeps the behaviour of Node 20's URL (the test oracle): '^' stays unescaped in paths and
// spaces in opaque paths are kept as they are.
//
// Domains go through ICU's UTS #46 mapping (non-transitional, bidi and joiner checks, no STD3
// rules, no length checks): non-ASCII hosts and "xn--" labels become their ASCII form or fail.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvanta::url {

class Url {
public:
    // Scheme without the colon, lower case ("https").
    const std::string& scheme() const { return scheme_; }
    const std::string& username() const { return username_; }
    const std::string& password() const { return password_; }
    // Serialized host (IPv6 in brackets); empty for "file:///x"; absent for "mailto:x".
    const std::optional<std::string>& host() const { return host_; }
    // The host, or "" when absent (JavaScript's hostname).
    std::string hostname() const { return host_.value_or(std::string()); }
    // Absent when not given or equal to the scheme's default port.
    std::optional<std::uint16_t> port() const { return port_; }
    bool has_opaque_path() const { return opaque_path_; }
    bool is_special() const;
    std::string pathname() const;
    // Query and fragment without their '?' / '#'; absent when the URL has none.
    const std::optional<std::string>& query() const { return query_; }
    const std::optional<std::string>& fragment() const { return fragment_; }
    // JavaScript's search and hash: with the leading '?' / '#', "" when absent or empty.
    std::string search() const;
    std::string hash() const;
    std::string href() const;
    // "scheme://host[:port]" for http, https, ws, wss, ftp (and blob: wrapping one), else "null".
    std::string origin() const;

private:
    friend class Parser;
    std::string scheme_, username_, password_;
    std::optional<std::string> host_;
    std::optional<std::uint16_t> port_;
    bool opaque_path_ = false;
    std::vector<std::string> path_;  // one element holding the whole path when opaque
    std::optional<std::string> query_, fragment_;
};

// Parses `input` against `base` (absolute parsing when null). Absent on failure.
std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

// Why a parse failed.
enum class ParseError {
    EmptyHost,
    IdnaError,
    InvalidPort,
    InvalidIpv4Address,
    InvalidIpv6Address,
    InvalidDomainCharacter,
    RelativeUrlWithoutBase,
    RelativeUrlWithCannotBeABaseBase,
    SetHostOnCannotBeABaseUrl,  // named for completeness: parsing alone never fails this way
    Overflow,
};
// "empty host", "invalid port number", "relative URL without a base", ...
const char* error_text(ParseError why);
// As parse(); on failure `why` names the fault.
std::optional<Url> parse(std::string_view input, const Url* base, ParseError& why);

// Percent-decodes bytes; a '%' not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view input);

// application/x-www-form-urlencoded parsing: '&'-separated, empty pieces skipped, '+' as space,
// then percent-decoded and decoded as UTF-8 with U+FFFD for invalid sequences. Order kept.
std::vector<std::pair<std::string, std::string>> form_urlencoded_parse(std::string_view input);

}  // namespace corvanta::url
