# Our own X connections with the one error trap, and selections read on them.
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
corvanta_library(corvanta_x11
  SOURCES ${CMAKE_SOURCE_DIR}/src/platform/x11/x11.cpp ${CMAKE_SOURCE_DIR}/src/platform/x11/selection.cpp
  PUBLIC_LIBS PkgConfig::X11)

corvanta_test(x11_live_test SOURCES tests/platform/x11/x11_live_test.cpp
  LIBS corvanta_x11 LABELS gui)
corvanta_test(selection_live_test SOURCES tests/platform/x11/selection_live_test.cpp
  LIBS corvanta_x11 LABELS gui)

