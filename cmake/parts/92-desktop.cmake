# The program on the desktop: icons, tray, packaging settings and the package-type marker.
if(NOT TARGET PkgConfig::SPNG)
  pkg_check_modules(SPNG REQUIRED IMPORTED_TARGET spng)
endif()
corvanta_test(desktop_test
  SOURCES tests/desktop_test.cpp
  LIBS corvanta_context corvanta_test_support PkgConfig::SPNG)
target_compile_definitions(desktop_test PRIVATE CORVANTA_ICONS="${CORVANTA_ICONS}")
