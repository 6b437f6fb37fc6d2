#pragma once
// The per-response policy step: the configured policy is parsed and written again for every page.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace corvanta::assets {

// Directive name -> sources in configured order. No order among directives.
using DirectiveMap = std::unordered_map<std::string, std::vector<std::string>>;

DirectiveMap directive_map_from_policy(std::string_view policy);
std::string policy_text_from_map(const DirectiveMap& map);

// Header value for a page, or nothing for a key that is not a page or when no policy is set.
// Every directive is fixed: no hash or nonce source is ever added and the page goes out as stored.
std::optional<std::string> policy_header_for_page(const std::optional<std::string>& policy,
                                                  std::string_view final_key);

}  // namespace corvanta::assets
