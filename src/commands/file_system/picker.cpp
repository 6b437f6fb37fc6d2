// The folder picker: the command waits on its worker while the dialog is open; the answer
// comes back through a slot filled before a promise is kept. A picker released uncalled
// breaks the promise, so the command answers instead of waiting for ever.
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "commands/file_system/areas.h"
#include "framework/app.h"
#include "framework/guarded.h"
#include "utils/stdout_line.h"
#include "utils/utf8.h"

namespace corvanta::commands::file_system {

namespace {

constexpr const char* kOpening = "[FileSystem] Opening directory selection dialog";
constexpr const char* kSelected = "[FileSystem] \u2705 Directory selected: ";
constexpr const char* kCanceled = "[FileSystem] Directory selection canceled";
constexpr const char* kDialogFailed = "Dialog operation failed";
constexpr const char* kDialogTitle = "Choose a folder";

// The defaults already describe a cancelled dialog, so a result that nobody fills in reads as
// "nothing chosen" and only the chosen case has to write fields.
struct DirectorySelection {
    bool canceled = true;
    std::string file_path;
    std::optional<std::string> error;
};
CORVANTA_RECORD(DirectorySelection, canceled, file_path, error)

struct Outcome {
    enum class State { None, Cancelled, Chosen } state = State::None;
    std::string folder;
};
using OutcomeSlot = fw::Guarded<Outcome>;

// Runs when the dialog answers. The slot is filled before the promise is kept because the waiting
// worker reads the slot as soon as it wakes; in the reverse order it could still find None there.
void on_directory_picked(std::optional<std::string> folder, OutcomeSlot& slot, std::promise<void>& sender) {
    Outcome picked;
    if (folder) picked = {Outcome::State::Chosen, std::move(*folder)};
    else picked.state = Outcome::State::Cancelled;
    // If the slot cannot be locked it is left as it was, but the promise is still kept below, so
    // the worker wakes either way.
    if (auto l = slot.lock()) **l = std::move(picked);
    try {
        // Throws std::future_error if the promise was already kept, so a second call ends quietly
        // here.
        sender.set_value();
    } catch (const std::future_error&) {
        // Nobody listens any more.
    }
}

fw::Result<DirectorySelection> select_directory(fw::App& app) {
    print_line(kOpening);
    auto slot = std::make_shared<OutcomeSlot>();
    auto sender = std::make_shared<std::promise<void>>();
    auto done = sender->get_future();
    // The sender is moved, not copied, into the callback. A share left in this function would keep
    // the promise alive after the picker dropped the callback uncalled, and the wait below would
    // never end.
    app.platform().pick_folder(kDialogTitle, [slot, sender = std::move(sender)](std::optional<std::string> folder) {
        on_directory_picked(std::move(folder), *slot, *sender);
    });
    try {
        // Blocks this thread until the callback keeps the promise, or throws when the promise is
        // destroyed unkept.
        done.get();
    } catch (const std::future_error&) {
        return fw::Error(kDialogFailed);
    }
    auto l = slot->lock();
    if (!l) return fw::Error(kDialogFailed);
    DirectorySelection r;
    switch ((*l)->state) {
        case Outcome::State::Chosen:
            r.canceled = false;
            r.file_path = lossy_utf8((*l)->folder);
            print_line(kSelected + r.file_path);
            break;
        case Outcome::State::Cancelled:
            print_line(kCanceled);
            break;
        // No answer was stored, so the defaults stand and the caller sees a cancelled selection.
        case Outcome::State::None:
            break;
    }
    return r;
}

}  // namespace

void declare_picker(fw::CommandTable& t) { t.add("select_directory", select_directory, fw::app_handle); }

}  // namespace corvanta::commands::file_system
