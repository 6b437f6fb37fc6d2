#pragma once
// Which framework commands a page may call, from which window and kind of page, with which
// scope values. Fixed when the program is built; read-only afterwards.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/facilities.h"
#include "framework/json.h"

namespace corvanta::context {

struct AllowedCommand {
    enum class Origin { Local, Remote };
    Origin context = Origin::Local;
    std::string remoteUrlPattern;       // for Remote: a wildcard pattern over the page URL
    std::vector<std::string> windows;   // window-label patterns
    std::vector<std::string> webviews;  // web-view-label patterns
    std::optional<uint64_t> scopeRef;   // key of commandScopes
};

using ScopeEntries = fw::ScopeEntries;

struct AccessList {
    std::map<std::string, std::vector<AllowedCommand>> allowed;
    std::map<std::string, std::vector<AllowedCommand>> denied;
    std::map<uint64_t, ScopeEntries> commandScopes;
    std::map<std::string, ScopeEntries> facilityScopes;
    bool ownManifestDeclared = false;

    // The records that admit the call, in map order; empty when none does.
    std::vector<AllowedCommand> check_access(const std::string& key, const std::string& window,
                                             const std::string& webview, const fw::CallOrigin& origin) const;
    ScopeEntries facility_scope(const std::string& facility) const;
};

// The access list of this program: 116 facility commands for local pages of the window "main".
AccessList build_access_list();

// The framework's check in front of every call.
class AccessAuthority : public fw::AccessPolicy {
public:
    explicit AccessAuthority(AccessList list) : list_(std::move(list)) {}
    std::optional<std::string> check(const fw::CallOrigin& origin, const std::string& command) const override;
    ScopeEntries facility_scope(const std::string& facility) const override { return list_.facility_scope(facility); }
    const AccessList& list() const { return list_; }

private:
    AccessList list_;
};

}  // namespace corvanta::context
