/*
 * Parses URLs, absolute or relative to a base, into a Url by the URL Standard's state machine and
 * writes them back as text. Parser first cleans the input, then run() walks it byte by byte and
 * fills the parts of url_. parse_host sends a host to the IPv6, opaque or domain routine, and a
 * domain that ends in a number goes on to the IPv4 one. The Url methods rebuild text from the
 * stored parts, which are already normalised and percent-encoded. Percent decoding and form
 * parsing stand beside this as free functions.
 */
#include "utils/url.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>

#include <unicode/uidna.h>

#include "utils/text.h"
#include "utils/utf8.h"

namespace corvanta::url {
namespace {

// ---- character classes and percent-encode sets -------------------------------------------

constexpr bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Takes an int, like its neighbours, so the end marker -1 can be passed in and belongs to no
// class.
constexpr bool is_digit(int c) { return c >= '0' && c <= '9'; }
constexpr bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// The caller must have checked is_hex: any other character falls into the capital letter branch
// and gives a meaningless number.
constexpr int hex_value(int c) {
    return is_digit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : c - 'A' + 10;
}

using ByteSet = std::array<bool, 256>;

// Without a base the set starts with the control characters and everything above 0x7E, which takes
// in DEL and all bytes of non-ASCII characters. Then the characters in `extra` are added.
constexpr ByteSet make_set(std::string_view extra, const ByteSet* base) {
    ByteSet s{};
    for (int c = 0; c < 256; ++c) s[c] = base ? (*base)[c] : (c <= 0x1F || c > 0x7E);
    for (char c : extra) s[static_cast<unsigned char>(c)] = true;
    return s;
}

// The sets below build on this one, so each of them encodes non-ASCII bytes. None of them holds
// "%", so escapes already in the input pass through unchanged instead of being encoded twice.
constexpr ByteSet kC0Set = make_set("", nullptr);
constexpr ByteSet kFragmentSet = make_set(" \"<>`", &kC0Set);
constexpr ByteSet kQuerySet = make_set(" \"#<>", &kC0Set);
// Used for the queries of special schemes, where the apostrophe is encoded as well.
constexpr ByteSet kSpecialQuerySet = make_set("'", &kQuerySet);
constexpr ByteSet kPathSet = make_set("?`{}", &kQuerySet);
constexpr ByteSet kUserinfoSet = make_set("/:;=@[\\]^|", &kPathSet);

// Works on single bytes, so a UTF-8 character becomes one escape for each byte: "é" is C3 A9 and
// gives "%C3%A9".
void percent_encode(std::string& out, unsigned char c, const ByteSet& set) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    if (set[c]) {
        out.push_back('%');
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    } else {
        out.push_back(static_cast<char>(c));
    }
}

void percent_encode(std::string& out, std::string_view s, const ByteSet& set) {
    for (char c : s) percent_encode(out, static_cast<unsigned char>(c), set);
}

// Applied to opaque hosts as written. "%" is missing here because such hosts keep their escapes.
constexpr bool is_forbidden_host(unsigned char c) {
    switch (c) {
        case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
        case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}

// Applied after percent-decoding, where a "%" that is still there did not belong to a valid escape
// or was itself escaped.
constexpr bool is_forbidden_domain(unsigned char c) {
    return is_forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// ---- schemes -------------------------------------------------------------------------------

bool scheme_is_special(std::string_view s) {
    // Special schemes take a backslash for a slash and have their hosts read as domains or IP
    // addresses. Except for "file", they also need a non-empty host.
    return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// A port equal to this one is not stored. "file" is special but has no default port.
std::optional<std::uint16_t> default_port(std::string_view s) {
    if (s == "http" || s == "ws") return 80;
    if (s == "https" || s == "wss") return 443;
    if (s == "ftp") return 21;
    return std::nullopt;
}

// ---- IPv4 ----------------------------------------------------------------------------------

// Values above this are "too large" whatever their exact size.
constexpr std::uint64_t kNumberCap = std::uint64_t{1} << 40;

// An IPv4 number: decimal, 0x-hex or 0-octal. Absent on failure.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view in) {
    // An empty part fails, so "1..2" is no IPv4 address.
    if (in.empty()) return std::nullopt;
    int radix = 10;
    if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
        // A bare "0x" leaves no digits, so the loop is skipped and the value is 0.
        in.remove_prefix(2);
        radix = 16;
    } else if (in.size() >= 2 && in[0] == '0') {
        // A leading zero means octal: "010" is 8, and "08" fails at the digit 8.
        in.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t v = 0;
    for (char ch : in) {
        int d;
        if (radix == 16 && is_hex(ch)) d = hex_value(ch);
        else if (radix == 10 && is_digit(ch)) d = ch - '0';
        else if (radix == 8 && ch >= '0' && ch <= '7') d = ch - '0';
        else return std::nullopt;
        // Clamping at each digit keeps long input from overflowing: the cap times 16 still fits in
        // 64 bits, and once reached it stays. It lies above 2^32, the largest limit parse_ipv4
        // tests, so a capped value is refused there.
        v = std::min(v * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d), kNumberCap);
    }
    return v;
}

// Yields at least one part, even for empty text, and callers rely on that when they use back(). A
// trailing dot gives an empty last part. The parts are views into s.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = s.find('.', start);
        parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts;
}

// Decides whether a domain must be an IPv4 address. If the last label is numeric and the whole
// does not parse as one, the host is refused instead of being kept as a name. One trailing dot is
// ignored.
bool ends_in_a_number(std::string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    // Digits alone are enough, so "a.09" counts although 09 is not valid octal; parse_ipv4 then
    // refuses it.
    if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return is_digit(c); })) return true;
    return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view in) {
    auto parts = split_dots(in);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = parse_ipv4_number(part);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::nullopt;
    // The limit is 256 to the power of the bytes left: 2^8 with four numbers, 2^24 with two. The
    // check for more than four parts above keeps the shift in range.
    const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return std::nullopt;
    std::uint64_t address = numbers.back();
    // Earlier numbers take the high bytes in order: the first is shifted by 24 bits, the second by
    // 16, the third by 8.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        if (shift != 24) out.push_back('.');
        out += std::to_string((address >> shift) & 0xFF);
    }
    return out;
}

// ---- IPv6 ----------------------------------------------------------------------------------

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
    // All pieces start at zero, which the "::" gap and the sums of the IPv4 tail rely on. `piece`
    // is the index to fill next, and `compress` the index just after the gap's first zero piece.
    std::array<std::uint16_t, 8> a{};
    int piece = 0;
    std::optional<int> compress;
    std::size_t p = 0;
    const auto at = [&](std::size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : -1; };
    // A leading colon is valid just as part of "::". The gap itself takes up one piece, hence the
    // increment.
    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        compress = ++piece;
    }
    while (at(p) != -1) {
        if (piece == 8) return std::nullopt;
        if (at(p) == ':') {
            // A second "::" would leave the sizes of the two gaps undefined.
            if (compress) return std::nullopt;
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        // Stops after four digits; a fifth is then neither a colon nor a dot nor the end, and the
        // address is refused below.
        while (length < 4 && is_hex(at(p))) {
            value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return std::nullopt;
            // The digits just read as hexadecimal are the first decimal number of an IPv4 tail, so
            // the pointer goes back to read them again. The tail fills two pieces, so it may start
            // at piece 6 at the latest.
            p -= static_cast<std::size_t>(length);
            if (piece > 6) return std::nullopt;
            int seen = 0;
            while (at(p) != -1) {
                std::optional<unsigned> v4;
                if (seen > 0) {
                    if (at(p) == '.' && seen < 4) ++p;
                    else return std::nullopt;
                }
                if (!is_digit(at(p))) return std::nullopt;
                while (is_digit(at(p))) {
                    const unsigned digit = static_cast<unsigned>(at(p) - '0');
                    if (!v4) v4 = digit;
                    else if (*v4 == 0) return std::nullopt;
                    else v4 = *v4 * 10 + digit;
                    if (*v4 > 255) return std::nullopt;
                    ++p;
                }
                // Two decimal numbers make one 16-bit piece: 192 and 168 give 192 * 256 + 168,
                // which is 0xC0A8. The index moves on after the second and the fourth number.
                a[piece] = static_cast<std::uint16_t>(a[piece] * 0x100 + *v4);
                ++seen;
                if (seen == 2 || seen == 4) ++piece;
            }
            if (seen != 4) return std::nullopt;
            break;
        } else if (at(p) == ':') {
            ++p;
            // A single colon at the end is refused; with "1::" the second colon is still there and
            // opens the gap in the next round.
            if (at(p) == -1) return std::nullopt;
        } else if (at(p) != -1) {
            return std::nullopt;
        }
        a[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    // Moves the pieces read after the gap to the end, last one first, and the zeros swap into
    // their place. For "1::2" compress is 2 and piece is 3, so one swap exchanges a[2] with a[7]
    // and gives 1, six zeros, 2.
    if (compress) {
        int swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(a[piece], a[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    return a;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& a) {
    // The first longest run of two or more zero pieces is written as "::".
    int best = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        if (a[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && a[j] == 0) ++j;
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "[";
    for (int i = 0; i < 8; ++i) {
        if (i == best) {
            // After an earlier piece one colon is already written, so one more completes the "::";
            // at the start both are needed.
            out += i == 0 ? "::" : ":";
            // The loop's own increment adds the last step past the run.
            i += best_len - 1;
            continue;
        }
        bool leading = true;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const int d = (a[i] >> shift) & 15;
            // Drops leading zeros but keeps the last digit, so 0x00a0 prints as "a0" and a lone
            // zero piece as "0".
            if (d == 0 && leading && shift != 0) continue;
            leading = false;
            out.push_back(kHex[d]);
        }
        if (i != 7) out.push_back(':');
    }
    out.push_back(']');
    return out;
}

// ---- domains ---------------------------------------------------------------------------------

bool has_xn_label(std::string_view domain) {
    // Finds labels that start with "xn--" in either case. They hold encoded Unicode that has to be
    // validated, so domain_to_ascii may not simply lower-case them.
    for (auto label : split_dots(domain))
        if (label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' && label[2] == '-' &&
            label[3] == '-')
            return true;
    return false;
}

// The URL Standard's domain-to-ASCII with UTS #46 from ICU: non-transitional, CheckBidi and
// CheckJoiners, no STD3 rules, and neither hyphen nor DNS length checks.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
    bool ascii = std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    std::string out;
    // Plain ASCII names need no more than lower case here, so ICU is left out. Forbidden
    // characters are not looked at on either path; parse_host checks them afterwards.
    if (ascii && !has_xn_label(domain)) {
        out.reserve(domain.size());
        for (char c : domain) out.push_back(ascii_lower(c));
    } else {
        // Opened once on first use, with thread-safe initialisation, and kept for the life of the
        // process. If opening fails, the null stays, and names that need ICU are refused from then
        // on.
        static UIDNA* const idna = [] {
            UErrorCode e = U_ZERO_ERROR;
            UIDNA* u = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &e);
            return U_SUCCESS(e) ? u : nullptr;
        }();
        if (!idna) return std::nullopt;
        constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                      UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                      UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
        std::string in = lossy_utf8(domain);
        out.resize(std::max<std::size_t>(64, in.size() * 4 + 16));
        // The first size is a guess. On overflow ICU returns the length it needs, so the second
        // attempt uses a buffer of that size plus one.
        for (int attempt = 0; attempt < 2; ++attempt) {
            UErrorCode e = U_ZERO_ERROR;
            UIDNAInfo info = UIDNA_INFO_INITIALIZER;
            int32_t n = uidna_nameToASCII_UTF8(idna, in.data(), static_cast<int32_t>(in.size()), out.data(),
                                               static_cast<int32_t>(out.size()), &info, &e);
            if (e == U_BUFFER_OVERFLOW_ERROR) {
                out.resize(static_cast<std::size_t>(n) + 1);
                continue;
            }
            // ICU reports broken labels in info.errors and not in the status code, so both have to
            // be checked.
            if (U_FAILURE(e) || (info.errors & ~kIgnored) != 0) return std::nullopt;
            out.resize(static_cast<std::size_t>(n));
            break;
        }
    }
    // Mapping can remove every character, for example from a name made of soft hyphens alone, and
    // an empty domain is a failure.
    if (out.empty()) return std::nullopt;
    return out;
}

// For schemes that are not special: the host keeps its case and its escapes, and numbers are not
// read as IPv4. An empty host is accepted.
std::optional<std::string> parse_opaque_host(std::string_view in) {
    for (char c : in)
        if (is_forbidden_host(static_cast<unsigned char>(c))) return std::nullopt;
    std::string out;
    percent_encode(out, in, kC0Set);
    return out;
}

// `why` is set before each stage, so on failure it names the stage that refused the host. After
// success its value means nothing.
std::optional<std::string> parse_host(std::string_view in, bool not_special, ParseError& why) {
    if (!in.empty() && in.front() == '[') {
        why = ParseError::InvalidIpv6Address;
        // Checks the closing bracket before both brackets are cut off; the size check keeps the
        // subtraction of 2 from wrapping.
        if (in.back() != ']' || in.size() < 2) return std::nullopt;
        auto a = parse_ipv6(in.substr(1, in.size() - 2));
        if (!a) return std::nullopt;
        return serialize_ipv6(*a);
    }
    why = ParseError::InvalidDomainCharacter;
    if (not_special) return parse_opaque_host(in);
    why = ParseError::IdnaError;
    // Decoding comes first, so "%41" and "A" give the same host, "a". The forbidden characters are
    // checked on the result, which is why a slash hidden as "%2F" is refused too.
    auto ascii = domain_to_ascii(percent_decode(in));
    if (!ascii) return std::nullopt;
    why = ParseError::InvalidDomainCharacter;
    for (char c : *ascii)
        if (is_forbidden_domain(static_cast<unsigned char>(c))) return std::nullopt;
    why = ParseError::InvalidIpv4Address;
    if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
    return ascii;
}

// ---- path helpers ----------------------------------------------------------------------------

bool is_windows_drive_letter(std::string_view s) {
    // Accepts "C|" as well as "C:"; the Path state rewrites the first form to the second when it
    // stores the segment.
    return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}

// The letter has to be a whole segment: "C:/x" and "C|" match, while "C:x" is an ordinary name.
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    const char c = s[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }

// Escaped dots count as dots in either case, so "%2E." also climbs one level.
bool is_double_dot(std::string_view s) {
    return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

}  // namespace

// ---- the state machine ------------------------------------------------------------------------

class Parser {
public:
    // Broken UTF-8 is repaired before anything else, so the later steps see valid text. Control
    // characters and spaces go from both ends, tabs and line breaks from everywhere, so a URL
    // wrapped over two lines still parses.
    Parser(std::string_view input, const Url* base) : base_(base) {
        std::string clean = utf8_ok(input);
        std::size_t b = 0, e = clean.size();
        while (b < e && static_cast<unsigned char>(clean[b]) <= 0x20) ++b;
        while (e > b && static_cast<unsigned char>(clean[e - 1]) <= 0x20) --e;
        s_.reserve(e - b);
        for (std::size_t i = b; i < e; ++i)
            if (clean[i] != '\t' && clean[i] != '\n' && clean[i] != '\r') s_.push_back(clean[i]);
    }

    std::optional<Url> run();
    ParseError error() const { return error_; }

private:
    enum class State {
        SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative,
        RelativeSlash, SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host,
        Port, File, FileSlash, FileHost, PathStart, Path, OpaquePath, Query, Fragment,
    };
    // The end of input is handled as one more step with this value, which lets each state finish
    // what it has collected.
    static constexpr int kEof = -1;

    static std::string utf8_ok(std::string_view in) {
        return is_valid_utf8(in) ? std::string(in) : lossy_utf8(in);
    }
    // p_ may be -1 between two steps, but run() advances it before the next read, so the index
    // here is not negative.
    int c() const { return p_ < n() ? static_cast<unsigned char>(s_[static_cast<std::size_t>(p_)]) : kEof; }
    std::ptrdiff_t n() const { return static_cast<std::ptrdiff_t>(s_.size()); }
    // What follows the current byte, for looking ahead; from_pointer() includes the current byte.
    std::string_view remaining() const {
        return p_ + 1 < n() ? std::string_view(s_).substr(static_cast<std::size_t>(p_ + 1)) : std::string_view();
    }
    std::string_view from_pointer() const {
        return p_ < n() ? std::string_view(s_).substr(static_cast<std::size_t>(p_)) : std::string_view();
    }
    // Looks at the scheme stored so far, so a state has to set url_.scheme_ before it asks.
    bool special() const { return scheme_is_special(url_.scheme_); }
    bool special_backslash() const { return special() && c() == '\\'; }

    // Removes the last segment, but keeps a lone drive letter in a file URL: ".." after "/C:/"
    // stays at "C:". On an empty path it does nothing.
    void shorten_path() {
        auto& path = url_.path_;
        if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
        if (!path.empty()) path.pop_back();
    }

    // '?' opens the query and '#' the fragment; false for any other character.
    bool open_query_or_fragment(int ch) {
        if (ch == '?') {
            // An empty string is not the same as an absent query: it keeps a bare "?" in href().
            url_.query_ = std::string();
            state_ = State::Query;
        } else if (ch == '#') {
            url_.fragment_ = std::string();
            state_ = State::Fragment;
        } else {
            return false;
        }
        return true;
    }

    std::nullopt_t fail(ParseError why) {
        error_ = why;
        return std::nullopt;
    }

    void copy_authority_from_base() {
        url_.username_ = base_->username_;
        url_.password_ = base_->password_;
        url_.host_ = base_->host_;
        url_.port_ = base_->port_;
    }

    std::string s_;
    // Not owned and null without a base; the base must stay alive until run() returns.
    const Url* base_;
    Url url_;
    // Collects the current piece, such as scheme, host or segment. States clear it when they
    // finish, except where FileHost hands a drive letter on to Path.
    std::string buffer_;
    // Signed, because stepping back from the first byte gives -1.
    std::ptrdiff_t p_ = 0;
    State state_ = State::SchemeStart;
    // Used by the Authority state for credentials and by Host for the colons within an IPv6
    // address.
    bool at_sign_seen_ = false, inside_brackets_ = false, password_token_seen_ = false;
    ParseError error_ = ParseError::RelativeUrlWithoutBase;
};

// Handles one byte per round and then moves on. A state that does --p_ has the next state look at
// the same byte again, and an extra ++p_ skips one. The finished Url is moved out, so a Parser
// serves for one run.
std::optional<Url> Parser::run() {
    for (;;) {
        const int ch = c();
        switch (state_) {
            case State::SchemeStart:
                if (is_alpha(ch)) {
                    buffer_.push_back(ascii_lower(static_cast<char>(ch)));
                    state_ = State::Scheme;
                } else {
                    state_ = State::NoScheme;
                    --p_;
                }
                break;

            case State::Scheme:
                if (is_alpha(ch) || is_digit(ch) || ch == '+' || ch == '-' || ch == '.') {
                    buffer_.push_back(ascii_lower(static_cast<char>(ch)));
                } else if (ch == ':') {
                    url_.scheme_ = std::move(buffer_);
                    buffer_.clear();
                    if (url_.scheme_ == "file") {
                        state_ = State::File;
                    } else if (special() && base_ && base_->scheme_ == url_.scheme_) {
                        state_ = State::SpecialRelativeOrAuthority;
                    } else if (special()) {
                        state_ = State::SpecialAuthoritySlashes;
                    } else if (!remaining().empty() && remaining()[0] == '/') {
                        state_ = State::PathOrAuthority;
                        ++p_;
                    } else {
                        url_.opaque_path_ = true;
                        // An opaque path, as in "mailto:a", is a single string kept in path_[0];
                        // pathname() and the OpaquePath state rely on this element being there.
                        url_.path_.assign(1, std::string());
                        state_ = State::OpaquePath;
                    }
                } else {
                    buffer_.clear();
                    state_ = State::NoScheme;
                    // No scheme after all, as in "a/b": the text is read from the start again as a
                    // relative reference. The increment at the end of the round turns -1 into 0.
                    p_ = -1;  // start over
                }
                break;

            case State::NoScheme:
                if (!base_) return fail(ParseError::RelativeUrlWithoutBase);
                // A base with an opaque path has no segments to resolve against, so nothing but a
                // fragment can be applied to it.
                if (base_->opaque_path_ && ch != '#') return fail(ParseError::RelativeUrlWithCannotBeABaseBase);
                if (base_->opaque_path_ && ch == '#') {
                    url_.scheme_ = base_->scheme_;
                    url_.opaque_path_ = true;
                    url_.path_ = base_->path_;
                    url_.query_ = base_->query_;
                    url_.fragment_ = std::string();
                    state_ = State::Fragment;
                } else if (base_->scheme_ != "file") {
                    state_ = State::Relative;
                    --p_;
                } else {
                    state_ = State::File;
                    --p_;
                }
                break;

            case State::SpecialRelativeOrAuthority:
                if (ch == '/' && remaining().substr(0, 1) == "/") {
                    state_ = State::SpecialAuthorityIgnoreSlashes;
                    ++p_;
                } else {
                    state_ = State::Relative;
                    --p_;
                }
                break;

            case State::PathOrAuthority:
                if (ch == '/') {
                    state_ = State::Authority;
                } else {
                    state_ = State::Path;
                    --p_;
                }
                break;

            case State::Relative:
                // Must come before special_backslash(), which judges by the scheme.
                url_.scheme_ = base_->scheme_;
                if (ch == '/' || special_backslash()) {
                    state_ = State::RelativeSlash;
                } else {
                    copy_authority_from_base();
                    url_.path_ = base_->path_;
                    url_.query_ = base_->query_;
                    // An empty reference keeps the base's path and query, "?" replaces the query
                    // and "#" keeps it. Anything else drops the query and the last segment: "c"
                    // against "/a/b?q" gives "/a/c".
                    if (!open_query_or_fragment(ch) && ch != kEof) {
                        url_.query_.reset();
                        shorten_path();
                        state_ = State::Path;
                        --p_;
                    }
                }
                break;

            case State::RelativeSlash:
                // Two slashes bring a new authority. After a single one the base's authority is
                // kept but its path is not copied, so the new path starts at the root.
                if (special() && (ch == '/' || ch == '\\')) {
                    state_ = State::SpecialAuthorityIgnoreSlashes;
                } else if (ch == '/') {
                    state_ = State::Authority;
                } else {
                    copy_authority_from_base();
                    state_ = State::Path;
                    --p_;
                }
                break;

            case State::SpecialAuthoritySlashes:
                state_ = State::SpecialAuthorityIgnoreSlashes;
                if (ch == '/' && remaining().substr(0, 1) == "/") ++p_;
                else --p_;
                break;

            case State::SpecialAuthorityIgnoreSlashes:
                if (ch != '/' && ch != '\\') {
                    state_ = State::Authority;
                    --p_;
                }
                break;

            case State::Authority:
                if (ch == '@') {
                    // A further "@" shows that the one before it belonged to the credentials, so
                    // it is put back in encoded form: in "a@b@h" the user name becomes "a%40b".
                    if (at_sign_seen_) buffer_.insert(0, "%40");
                    at_sign_seen_ = true;
                    for (char b : buffer_) {
                        // The first colon separates name and password; later ones belong to the
                        // password and are encoded.
                        if (b == ':' && !password_token_seen_) {
                            password_token_seen_ = true;
                            continue;
                        }
                        percent_encode(password_token_seen_ ? url_.password_ : url_.username_,
                                       static_cast<unsigned char>(b), kUserinfoSet);
                    }
                    buffer_.clear();
                } else if (ch == kEof || ch == '/' || ch == '?' || ch == '#' || special_backslash()) {
                    if (at_sign_seen_ && buffer_.empty()) return fail(ParseError::EmptyHost);
                    // What was collected since the last "@" is the host, possibly with a port. The
                    // pointer returns to just before its first byte, so the Host state reads it
                    // again.
                    p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
                    buffer_.clear();
                    state_ = State::Host;
                } else {
                    buffer_.push_back(static_cast<char>(ch));
                }
                break;

            case State::Host:
                // Colons inside brackets belong to an IPv6 address and do not start a port.
                if (ch == ':' && !inside_brackets_) {
                    if (buffer_.empty()) return fail(ParseError::EmptyHost);
                    // parse_host writes its reason straight into error_, so a failure here can
                    // return without fail().
                    auto host = parse_host(buffer_, !special(), error_);
                    if (!host) return std::nullopt;
                    url_.host_ = std::move(*host);
                    buffer_.clear();
                    state_ = State::Port;
                } else if (ch == kEof || ch == '/' || ch == '?' || ch == '#' || special_backslash()) {
                    --p_;
                    if (special() && buffer_.empty()) return fail(ParseError::EmptyHost);
                    auto host = parse_host(buffer_, !special(), error_);
                    if (!host) return std::nullopt;
                    url_.host_ = std::move(*host);
                    buffer_.clear();
                    state_ = State::PathStart;
                } else {
                    if (ch == '[') inside_brackets_ = true;
                    if (ch == ']') inside_brackets_ = false;
                    buffer_.push_back(static_cast<char>(ch));
                }
                break;

            case State::Port:
                if (is_digit(ch)) {
                    buffer_.push_back(static_cast<char>(ch));
                } else if (ch == kEof || ch == '/' || ch == '?' || ch == '#' || special_backslash()) {
                    // "h:" with no digits is accepted and leaves the port unset.
                    if (!buffer_.empty()) {
                        std::uint32_t port = 0;
                        for (char d : buffer_) {
                            port = port * 10 + static_cast<std::uint32_t>(d - '0');
                            // Testing after each digit bounds the value, so a long row of digits
                            // cannot overflow; leading zeros are harmless.
                            if (port > 65535) return fail(ParseError::InvalidPort);
                        }
                        // The default port is dropped, so http with port 80 serialises as if no
                        // port had been given.
                        if (default_port(url_.scheme_) == port) url_.port_.reset();
                        else url_.port_ = static_cast<std::uint16_t>(port);
                        buffer_.clear();
                    }
                    state_ = State::PathStart;
                    --p_;
                } else {
                    return fail(ParseError::InvalidPort);
                }
                break;

            case State::File:
                url_.scheme_ = "file";
                url_.host_ = std::string();
                if (ch == '/' || ch == '\\') {
                    state_ = State::FileSlash;
                } else if (base_ && base_->scheme_ == "file") {
                    url_.host_ = base_->host_;
                    url_.path_ = base_->path_;
                    url_.query_ = base_->query_;
                    if (!open_query_or_fragment(ch) && ch != kEof) {
                        url_.query_.reset();
                        // A reference with its own drive letter replaces the base path altogether;
                        // any other just replaces the last segment.
                        if (!starts_with_windows_drive_letter(from_pointer())) shorten_path();
                        else url_.path_.clear();
                        state_ = State::Path;
                        --p_;
                    }
                } else {
                    state_ = State::Path;
                    --p_;
                }
                break;

            case State::FileSlash:
                if (ch == '/' || ch == '\\') {
                    state_ = State::FileHost;
                } else {
                    if (base_ && base_->scheme_ == "file") {
                        url_.host_ = base_->host_;
                        // A path from the root stays on the base's drive: "/x" against the path
                        // "/C:/a" gives "/C:/x".
                        if (!starts_with_windows_drive_letter(from_pointer()) && !base_->path_.empty() &&
                            is_normalized_windows_drive_letter(base_->path_[0]))
                            url_.path_.push_back(base_->path_[0]);
                    }
                    state_ = State::Path;
                    --p_;
                }
                break;

            case State::FileHost:
                if (ch == kEof || ch == '/' || ch == '\\' || ch == '?' || ch == '#') {
                    --p_;
                    if (is_windows_drive_letter(buffer_)) {
                        state_ = State::Path;  // the buffer carries on as the first path segment
                    } else if (buffer_.empty()) {
                        url_.host_ = std::string();
                        state_ = State::PathStart;
                    } else {
                        auto host = parse_host(buffer_, false, error_);
                        if (!host) return std::nullopt;
                        // A file URL on localhost means the local machine, so it gets the same
                        // empty host as one without a host.
                        if (*host == "localhost") host->clear();
                        url_.host_ = std::move(*host);
                        buffer_.clear();
                        state_ = State::PathStart;
                    }
                } else {
                    buffer_.push_back(static_cast<char>(ch));
                }
                break;

            case State::PathStart:
                // A special URL goes on to Path even at the end of input, which stores an empty
                // segment, so its path is at least "/". Otherwise the path can stay empty.
                if (special()) {
                    state_ = State::Path;
                    // The leading slash is consumed here, because pathname() writes one before
                    // each segment.
                    if (ch != '/' && ch != '\\') --p_;
                } else if (!open_query_or_fragment(ch) && ch != kEof) {
                    state_ = State::Path;
                    if (ch != '/') --p_;
                }
                break;

            case State::Path:
                if (ch == kEof || ch == '/' || special_backslash() || ch == '?' || ch == '#') {
                    const bool slash = ch == '/' || special_backslash();
                    if (is_double_dot(buffer_)) {
                        shorten_path();
                        // Without a slash after the dots, an empty segment keeps the path ending
                        // in one: "/a/b/.." leaves "a" and an empty segment, which is "/a/".
                        if (!slash) url_.path_.emplace_back();
                    } else if (is_single_dot(buffer_)) {
                        if (!slash) url_.path_.emplace_back();
                    } else {
                        // Limited to the first segment of a file URL; "C|" becomes "C:" here.
                        if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(buffer_))
                            buffer_[1] = ':';
                        url_.path_.push_back(std::move(buffer_));
                    }
                    buffer_.clear();
                    open_query_or_fragment(ch);
                } else {
                    percent_encode(buffer_, static_cast<unsigned char>(ch), kPathSet);
                }
                break;

            case State::OpaquePath:
                if (!open_query_or_fragment(ch) && ch != kEof)
                    percent_encode(url_.path_[0], static_cast<unsigned char>(ch), kC0Set);
                break;

            case State::Query:
                if (ch == '#' || ch == kEof) {
                    // Encoded in one go when the query ends. The scheme decides whether the
                    // apostrophe is encoded too.
                    percent_encode(*url_.query_, buffer_, special() ? kSpecialQuerySet : kQuerySet);
                    buffer_.clear();
                    open_query_or_fragment(ch);
                } else {
                    buffer_.push_back(static_cast<char>(ch));
                }
                break;

            case State::Fragment:
                // A further "#" is an ordinary character here and stays as it is.
                if (ch != kEof) percent_encode(*url_.fragment_, static_cast<unsigned char>(ch), kFragmentSet);
                break;
        }
        // Tested after the step, so the end marker gets handled. A state that stepped back at the
        // end leaves p_ at n() - 1, which gives the next state its turn with the marker.
        if (p_ >= n()) break;
        ++p_;
    }
    return std::move(url_);
}

// ---- Url ---------------------------------------------------------------------------------------

bool Url::is_special() const { return scheme_is_special(scheme_); }

// Each segment brings its own slash, so a path of one empty segment is "/" and an empty list gives
// empty text.
std::string Url::pathname() const {
    if (opaque_path_) return path_[0];
    std::string out;
    for (const auto& seg : path_) {
        out.push_back('/');
        out += seg;
    }
    return out;
}

// A query that is present but empty gives empty text, while href() still writes its "?".
std::string Url::search() const { return query_ && !query_->empty() ? "?" + *query_ : std::string(); }

std::string Url::hash() const { return fragment_ && !fragment_->empty() ? "#" + *fragment_ : std::string(); }

// Tests whether parts are present, not whether they are empty, so an empty host, query or fragment
// keeps its delimiter and the text parses back to the same parts.
std::string Url::href() const {
    std::string out = scheme_ + ":";
    if (host_) {
        out += "//";
        if (!username_.empty() || !password_.empty()) {
            out += username_;
            if (!password_.empty()) out += ":" + password_;
            out.push_back('@');
        }
        out += *host_;
        if (port_) out += ":" + std::to_string(*port_);
    } else if (!opaque_path_ && path_.size() > 1 && path_[0].empty()) {
        out += "/.";  // keeps "//x" in the path from reading back as an authority
    }
    out += pathname();
    if (query_) out += "?" + *query_;
    if (fragment_) out += "#" + *fragment_;
    return out;
}

// A blob URL takes its origin from the http or https URL in its path. Other schemes without a
// host-based origin, "file" among them, give the text "null".
std::string Url::origin() const {
    if (scheme_ == "blob") {
        auto inner = parse(pathname());
        if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
        return "null";
    }
    if (!is_special() || scheme_ == "file") return "null";
    std::string out = scheme_ + "://" + host_.value_or(std::string());
    if (port_) out += ":" + std::to_string(*port_);
    return out;
}

// ---- free functions ----------------------------------------------------------------------------

std::optional<Url> parse(std::string_view input, const Url* base) { return Parser(input, base).run(); }

// `why` is written on failure alone, so its old value remains after success.
std::optional<Url> parse(std::string_view input, const Url* base, ParseError& why) {
    if (input.size() > std::numeric_limits<std::uint32_t>::max()) {
        why = ParseError::Overflow;
        return std::nullopt;
    }
    Parser parser(input, base);
    auto url = parser.run();
    if (!url) why = parser.error();
    return url;
}

const char* error_text(ParseError why) {
    switch (why) {
        case ParseError::EmptyHost: return "empty host";
        case ParseError::IdnaError: return "invalid international domain name";
        case ParseError::InvalidPort: return "invalid port number";
        case ParseError::InvalidIpv4Address: return "invalid IPv4 address";
        case ParseError::InvalidIpv6Address: return "invalid IPv6 address";
        case ParseError::InvalidDomainCharacter: return "invalid domain character";
        case ParseError::RelativeUrlWithoutBase: return "relative URL without a base";
        case ParseError::RelativeUrlWithCannotBeABaseBase: return "relative URL with a cannot-be-a-base base";
        case ParseError::SetHostOnCannotBeABaseUrl: return "a cannot-be-a-base URL doesn\u2019t have a host to set";
        case ParseError::Overflow: return "URLs more than 4 GB are not supported";
    }
    return "";
}

// A "%" not followed by two hexadecimal digits is copied as it is, so "%4" and "%zz" stay. The
// result is raw bytes and need not be valid UTF-8.
std::string percent_decode(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size() && is_hex(in[i + 1]) && is_hex(in[i + 2])) {
            out.push_back(static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2])));
            i += 2;
        } else {
            out.push_back(in[i]);
        }
    }
    return out;
}

// Plus signs are replaced before decoding, so that "%2B" still yields a real plus. UTF-8 is
// repaired after it, since one character may be spread over several escapes.
std::vector<std::pair<std::string, std::string>> form_urlencoded_parse(std::string_view input) {
    const auto decode = [](std::string_view s) {
        std::string plus(s);
        std::replace(plus.begin(), plus.end(), '+', ' ');
        return lossy_utf8(percent_decode(plus));
    };
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t start = 0;
    // At the last piece amp is the input's size, so start ends up one past it and the loop stops.
    while (start <= input.size()) {
        std::size_t amp = input.find('&', start);
        if (amp == std::string_view::npos) amp = input.size();
        const std::string_view piece = input.substr(start, amp - start);
        if (!piece.empty()) {
            // Splits at the first "=": "a=b=c" gives the value "b=c", and "a" alone gets an empty
            // value.
            const std::size_t eq = piece.find('=');
            const std::string_view name = piece.substr(0, eq);
            const std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
            out.emplace_back(decode(name), decode(value));
        }
        start = amp + 1;
    }
    return out;
}

}  // namespace corvanta::url
