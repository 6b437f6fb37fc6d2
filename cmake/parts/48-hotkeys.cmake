# Global hotkeys: the notation and the X11 facility backend.
if(NOT TARGET PkgConfig::x11_hotkeys)
  pkg_check_modules(x11_hotkeys REQUIRED IMPORTED_TARGET x11 xtst)
endif()

corvanta_library(corvanta_hotkeys
  SOURCES
    ${CMAKE_SOURCE_DIR}/src/platform/hotkeys/accelerator.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/hotkeys/x11_shortcuts.cpp
  LIBS PkgConfig::x11_hotkeys corvanta_os_text
  PUBLIC_LIBS corvanta_fw_core corvanta_x11 Threads::Threads)

corvanta_test(accelerator_test
  SOURCES ${CMAKE_SOURCE_DIR}/tests/platform/hotkeys/accelerator_test.cpp
  LIBS corvanta_hotkeys)

if(NOT TARGET PkgConfig::glib_hotkeys)
  pkg_check_modules(glib_hotkeys REQUIRED IMPORTED_TARGET glib-2.0)
endif()
corvanta_test(x11_shortcuts_live_test
  SOURCES ${CMAKE_SOURCE_DIR}/tests/platform/hotkeys/x11_shortcuts_live_test.cpp
  LIBS corvanta_shortcut_commands corvanta_fake_audio corvanta_test_support PkgConfig::x11_hotkeys PkgConfig::glib_hotkeys
  LABELS gui)

