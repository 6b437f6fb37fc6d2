/*
 * Parses a policy into directives and writes it back as one header value, for keys ending in
 * .html. The text is rebuilt from an unordered map, so directives may come out in another order
 * than configured, while the sources of each keep theirs.
 */
#include "assets/csp_policy.h"

#include "utils/text.h"

namespace corvanta::assets {
namespace {
constexpr std::string_view kSpace = " \t\n\r\f\v";
}  // namespace

DirectiveMap directive_map_from_policy(std::string_view policy) {
    DirectiveMap map;
    while (true) {
        const auto semi = policy.find(';');
        std::string_view piece = trim(policy.substr(0, semi), kSpace);
        // Blank pieces, such as the one after a trailing `;`, are skipped. A piece that gets past
        // this yields at least one token, so taking the front as the name is valid.
        if (!piece.empty()) {
            std::vector<std::string> tokens;
            while (true) {
                const auto blank = piece.find(' ');
                tokens.emplace_back(piece.substr(0, blank));
                if (blank == std::string_view::npos) break;
                piece.remove_prefix(blank + 1);
            }
            std::string name = std::move(tokens.front());
            tokens.erase(tokens.begin());
            map.insert_or_assign(std::move(name), std::move(tokens));
        }
        if (semi == std::string_view::npos) break;
        policy.remove_prefix(semi + 1);
    }
    return map;
}

std::string policy_text_from_map(const DirectiveMap& map) {
    std::string out;
    for (const auto& [name, sources] : map) {
        if (!out.empty()) out += "; ";
        out += name;
        for (const auto& s : sources) {
            out += ' ';
            out += s;
        }
    }
    return out;
}

std::optional<std::string> policy_header_for_page(const std::optional<std::string>& policy,
                                                  std::string_view final_key) {
    if (!final_key.ends_with(".html") || !policy) return std::nullopt;
    return policy_text_from_map(directive_map_from_policy(*policy));
}

}  // namespace corvanta::assets
