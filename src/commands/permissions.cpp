// The microphone permission as the audio server grants it, and the settings windows that
// change it. Every outcome, failures included, is a PermissionResult.
#include "commands/permissions.h"

#include <memory>
#include <variant>
#include <vector>

#include "platform/audio/microphone.h"
#include "platform/process/start.h"
#include "utils/stdout_line.h"

namespace corvanta::commands {
namespace {

constexpr const char* kRequestCalled = "[IPC] request-microphone-permission called";
constexpr const char* kRequestStatus = "[IPC] request-microphone-permission Linux status: ";
constexpr const char* kCheckCalled = "[IPC] check-microphone-permission-status called";
constexpr const char* kCheckStatus = "[IPC] check-microphone-permission Linux status: ";
constexpr const char* kCheckProbeFailed = "[IPC] check-microphone-permission PulseAudio probe failed: ";
constexpr const char* kMicSettingsCalled = "[IPC] open-microphone-system-preferences called";
constexpr const char* kAccessibilityCalled = "[IPC] open-accessibility-system-preferences called";
constexpr const char* kMacCalled = "[IPC] mac-permission:initialize called";

constexpr const char* kGranted = "Microphone permission granted";
// The other states are said in the audio layer's sentences, which name this desktop's own
// settings and sound server.
constexpr const char* kRequestFailed = "Failed to check microphone permission: ";
constexpr const char* kOpened = "Opened ";
constexpr const char* kMicOpenFailed = "Failed to open microphone settings: ";
constexpr const char* kAccessibilityOpenFailed = "Failed to open accessibility settings: ";
constexpr const char* kMacNotRequired = "macOS permission initialization not required on this platform";

// Borrows the audio layer's type for a settings program: its name, its arguments and the place as
// the user reads it in the message.
const std::vector<audio::SoundSettings> kAccessibilitySettings = {
    {"gnome-control-center", {"universal-access"}, "Settings → Accessibility"}};

// Tried in order; the first that starts is the one. Its place, or the last one's error text.
fw::Result<std::string> start_first(const PermissionsServices& s, const std::vector<audio::SoundSettings>& candidates) {
    // Overwritten by each failure, so the text belongs to the last candidate. An empty list starts
    // nothing and returns an error without text.
    std::string error;
    for (const auto& p : candidates) {
        auto r = s.start(p.program, p.args);
        if (r) return p.place;
        error = r.error();
    }
    return fw::Error(error);
}

// Opening a window tells nothing about the permission, so permission_granted stays unset.
// requires_action is true either way, because the user still has to change the setting. With the
// accessibility list, success reads "Opened Settings → Accessibility".
PermissionResult opened(const PermissionsServices& s, const std::vector<audio::SoundSettings>& candidates,
                        const char* failed) {
    auto place = start_first(s, candidates);
    if (!place) return {false, "error", failed + place.error(), std::nullopt, true};
    return {true, "opened", kOpened + *place, std::nullopt, true};
}

// Asks the same probe as the check does. The two differ when the probe fails: here that is an
// "error" without success and with permission_granted false.
PermissionResult request_microphone_permission(const PermissionsServices& s) {
    print_line(kRequestCalled);
    auto word = s.microphone();
    if (!word) return {false, "error", kRequestFailed + word.error(), false, true};
    print_line(kRequestStatus + *word);
    return consent_answer(*word);
}

PermissionResult check_microphone_permission(const PermissionsServices& s) {
    print_line(kCheckCalled);
    auto word = s.microphone();
    if (!word) {
        print_line(kCheckProbeFailed + word.error());
        // A failed probe is still a successful check whose answer is "unknown". permission_granted
        // stays unset, unlike in consent_answer, where an unrecognised word gives false.
        return {true, "unknown", word.error(), std::nullopt, true};
    }
    print_line(kCheckStatus + *word);
    return consent_answer(*word);
}

PermissionResult open_microphone_preferences(const PermissionsServices& s) {
    print_line(kMicSettingsCalled);
    return opened(s, audio::sound_settings_programs(), kMicOpenFailed);
}

PermissionResult open_accessibility_preferences(const PermissionsServices& s) {
    print_line(kAccessibilityCalled);
    return opened(s, kAccessibilitySettings, kAccessibilityOpenFailed);
}

// Asks nothing and reports the permission as granted with no action needed, so a caller can go on
// as it would after a real grant.
PermissionResult mac_permission_initialize() {
    print_line(kMacCalled);
    return {true, "not_required", kMacNotRequired, true, false};
}

// Plain comparisons do not depend on the locale and accept negative char values, for which
// std::isspace is undefined.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

// Trimming moves the ends of the view and copies nothing, so " granted\n" matches "granted". Case
// counts: "Granted" falls through to the last answer, as does text that is empty or only white
// space.
PermissionResult consent_answer(std::string_view out) {
    while (!out.empty() && is_space(out.front())) out.remove_prefix(1);
    while (!out.empty() && is_space(out.back())) out.remove_suffix(1);
    if (out == "granted") return {true, "granted", kGranted, true, false};
    if (out == "denied_system" || out == "denied_user")  // the second: no such state here
        return {true, "denied", audio::sound_failure(audio::SoundFailure::Refused), false, true};
    // success means that the question was answered, not that the microphone may be used; that is
    // what permission_granted says.
    return {true, "unknown", audio::sound_failure(audio::SoundFailure::NoMicrophone), false, true};
}

// Missing services are filled in first, since the set is const from then on. The four commands
// that use it share it through their own references, so it lives as long as they do. Tests or
// other callers can replace one service and keep the default for the other.
void declare_permissions_with(fw::CommandTable& t, PermissionsServices services) {
    if (!services.start) services.start = [](const std::string& program, const std::vector<std::string>& args) {
        return platform::start_detached(program, args);
    };
    if (!services.microphone) services.microphone = [] { return audio::microphone_access(); };
    auto s = std::make_shared<const PermissionsServices>(std::move(services));
    t.add("request_microphone_permission", [s] { return request_microphone_permission(*s); });
    t.add("check_microphone_permission", [s] { return check_microphone_permission(*s); });
    t.add("open_microphone_preferences", [s] { return open_microphone_preferences(*s); });
    t.add("open_accessibility_preferences", [s] { return open_accessibility_preferences(*s); });
    t.add("mac_permission_initialize", mac_permission_initialize);
}

void declare_permissions(fw::CommandTable& t) { declare_permissions_with(t, {}); }

}  // namespace corvanta::commands
