# Our own X connections with the one error trap, and the screen (displays, capture, PNG).
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
corvanta_library(corvanta_x11
  SOURCES ${CMAKE_SOURCE_DIR}/src/platform/x11/x11.cpp
  PUBLIC_LIBS PkgConfig::X11)

corvanta_test(x11_test
  SOURCES ${CMAKE_SOURCE_DIR}/tests/x11_test.cpp
  LIBS corvanta_x11
  LABELS gui)

pkg_check_modules(XSCREEN REQUIRED IMPORTED_TARGET xext xrandr spng)
corvanta_library(corvanta_screen
  SOURCES
    ${CMAKE_SOURCE_DIR}/src/platform/screen/x11_screen.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/screen/png.cpp
  PUBLIC_LIBS corvanta_x11
  LIBS PkgConfig::XSCREEN)

corvanta_library(corvanta_x11_test_support
  SOURCES ${CMAKE_SOURCE_DIR}/tests/support/x11_desktop.cpp
  PUBLIC_LIBS corvanta_screen PkgConfig::X11)
target_include_directories(corvanta_x11_test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests)
