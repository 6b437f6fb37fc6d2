// The accelerator notation: what is accepted, its canonical text, and the refusals.
#include <gtest/gtest.h>

#include "platform/hotkeys/accelerator.h"

namespace hk = corvanta::hotkeys;

// The canonical text puts modifiers in the order Ctrl, Alt, Shift, Super, whatever order they were
// typed in. Letter case is ignored and aliases are folded, so Return becomes Enter and CmdOrCtrl
// becomes Ctrl. The plus key is written as the word Plus, since the sign itself separates the
// parts.
TEST(Accelerator, AcceptedFormsAndTheirCanonicalText) {
    struct Row {
        const char* in;
        const char* out;
    } rows[] = {
        {"ctrl+shift+f9", "Ctrl+Shift+F9"},
        {"CommandOrControl+Space", "Ctrl+Space"},
        {"Shift+Control+a", "Ctrl+Shift+A"},
        {"super+alt+CmdOrCtrl+Shift+7", "Ctrl+Alt+Shift+Super+7"},
        {"F24", "F24"},
        {"Ctrl+f7", "Ctrl+F7"},
        {"Ctrl+F12", "Ctrl+F12"},
        {"Alt+esc", "Alt+Escape"},
        {"ctrl+Return", "Ctrl+Enter"},
        {"Ctrl+ArrowLeft", "Ctrl+Left"},
        {"ctrl+pagedown", "Ctrl+PageDown"},
        {"Ctrl+/", "Ctrl+/"},
        {"Alt+`", "Alt+`"},
        {"Ctrl+Plus", "Ctrl+Plus"},
    };
    for (auto& r : rows) {
        auto a = hk::parse_accelerator(r.in);
        ASSERT_TRUE(a.ok()) << r.in << ": " << a.error();
        EXPECT_EQ(a->text(), r.out) << r.in;
    }
}

// Messages quote the accelerator as it was typed, not its canonical text. Aliases are resolved
// before duplicates are looked for, so Control+CmdOrCtrl+A counts as Ctrl given twice.
TEST(Accelerator, RefusalsNameTheAccelerator) {
    // An empty part has two outcomes: at the end, as in "Ctrl+", it is reported as a missing key,
    // while in the middle, as in "Ctrl++A", it is an empty part.
    struct Row {
        const char* in;
        const char* error;
    } rows[] = {
        {"", "invalid accelerator \"\": empty"},
        {"Ctrl+", "invalid accelerator \"Ctrl+\": no key after the modifiers"},
        {"Ctrl", "invalid accelerator \"Ctrl\": no key after the modifiers"},
        {"Ctrl+Foo", "invalid accelerator \"Ctrl+Foo\": unknown key \"Foo\""},
        {"Ctrl+Ctrl+A", "invalid accelerator \"Ctrl+Ctrl+A\": modifier Ctrl given twice"},
        {"Control+CmdOrCtrl+A", "invalid accelerator \"Control+CmdOrCtrl+A\": modifier Ctrl given twice"},
        {"A+B", "invalid accelerator \"A+B\": \"A\" is not a modifier"},
        {"Ctrl++A", "invalid accelerator \"Ctrl++A\": empty part"},
        {"F0", "invalid accelerator \"F0\": unknown key \"F0\""},
        {"F25", "invalid accelerator \"F25\": unknown key \"F25\""},
        // A leading zero is not a function key: "F01" is not F1.
        {"Ctrl+F01", "invalid accelerator \"Ctrl+F01\": unknown key \"F01\""},
        // Function keys by number of digits: none past two exists, however many digits there are.
        {"Ctrl+F100", "invalid accelerator \"Ctrl+F100\": unknown key \"F100\""},
        {"Ctrl+F99999999999", "invalid accelerator \"Ctrl+F99999999999\": unknown key \"F99999999999\""},
        {"Ctrl+F999999999999", "invalid accelerator \"Ctrl+F999999999999\": unknown key \"F999999999999\""},
        {"Ctrl+F-1", "invalid accelerator \"Ctrl+F-1\": unknown key \"F-1\""},
    };
    for (auto& r : rows) {
        auto a = hk::parse_accelerator(r.in);
        // The check stops the test here because error() is read next and has meaning only for a
        // refusal.
        ASSERT_FALSE(a.ok()) << r.in;
        EXPECT_EQ(a.error(), r.error);
    }
}

