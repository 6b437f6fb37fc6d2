# The clipboard command module and Ctrl+V through XTest. The clipboard itself is the
# framework's (framework/clipboard.h, GTK side in framework/gtk/clipboard_gtk.cpp).
pkg_check_modules(XTST REQUIRED IMPORTED_TARGET xtst)
corvanta_library(corvanta_input
  SOURCES src/platform/input/paste.cpp
  PUBLIC_LIBS corvanta_x11
  LIBS PkgConfig::XTST)

corvanta_library(corvanta_clipboard
  SOURCES src/commands/clipboard.cpp
  PUBLIC_LIBS corvanta_fw_core
  LIBS corvanta_input corvanta_os_text corvanta_screen)
target_link_libraries(corvanta_lib PUBLIC corvanta_clipboard)

if(TARGET corvanta_test_support)
  corvanta_test(clipboard_test
    SOURCES tests/commands/clipboard_test.cpp
    LIBS corvanta_clipboard corvanta_screen corvanta_test_support)
endif()

if(CORVANTA_GUI)
  # On the desktop session: the GTK clipboard against xclip, and the paste into a GTK entry.
  corvanta_test(clipboard_desktop_test
    SOURCES tests/commands/clipboard_desktop_test.cpp
    LIBS corvanta_clipboard corvanta_fw_gtk corvanta_test_support corvanta_x11
    LABELS gui)
  corvanta_e2e(e2e_clipboard tests/e2e/clipboard.test.mjs)
endif()

if(TARGET corvanta_test_support)
  corvanta_bench(clipboard_bench
    SOURCES bench/clipboard_bench.cpp
    LIBS corvanta_clipboard corvanta_screen corvanta_test_support)
endif()
