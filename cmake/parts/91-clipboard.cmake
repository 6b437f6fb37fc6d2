# The clipboard command module. The clipboard itself is the
# framework's (framework/clipboard.h, GTK side in framework/gtk/clipboard_gtk.cpp).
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
  corvanta_test(clipboard_live_test
    SOURCES tests/commands/clipboard_live_test.cpp
    LIBS corvanta_clipboard corvanta_fw_gtk corvanta_test_support corvanta_x11
    LABELS gui)
  corvanta_e2e(e2e_clipboard tests/e2e/clipboard.test.mjs)
  # A program holding the clipboard with a transfer that never ends, for the end-to-end test.
  add_executable(clipboard_owner tests/support/clipboard_owner.cpp)
  target_compile_options(clipboard_owner PRIVATE ${CORVANTA_WARNINGS})
  target_include_directories(clipboard_owner PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(clipboard_owner PRIVATE PkgConfig::X11 Threads::Threads)
  set_target_properties(clipboard_owner PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/helpers)
endif()

if(TARGET corvanta_test_support)
  corvanta_bench(clipboard_bench
    SOURCES bench/clipboard_bench.cpp
    LIBS corvanta_clipboard corvanta_screen corvanta_test_support)
endif()
