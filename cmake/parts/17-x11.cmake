# Our own X connections with the one error trap, and the screen (displays, capture, PNG).
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
corvanta_library(corvanta_x11
  SOURCES ${CMAKE_SOURCE_DIR}/src/platform/x11/x11.cpp
  PUBLIC_LIBS PkgConfig::X11)

corvanta_test(x11_test
  SOURCES ${CMAKE_SOURCE_DIR}/tests/x11_test.cpp
  LIBS corvanta_x11
  LABELS gui)
