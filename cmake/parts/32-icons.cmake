# Application icons, drawn at build time by the front end's artwork code: the raw pixels the
# program embeds (nothing is decoded at start), the icon files the configuration names
# (icons/icon.png, .icns, .ico) and the icon theme files the package installs.
find_program(CORVANTA_NODE node REQUIRED)
set(CORVANTA_ICONS ${CMAKE_BINARY_DIR}/icons)
set(CORVANTA_ICON_SIZES 16 24 32 48 64 128 256)
set(_icon_files ${CORVANTA_ICONS}/window.rgba ${CORVANTA_ICONS}/tray.rgba ${CORVANTA_ICONS}/icon.png
  ${CORVANTA_ICONS}/icon.ico ${CORVANTA_ICONS}/icon.icns
  ${CORVANTA_ICONS}/hicolor/scalable/apps/${CORVANTA_APP_ID}.svg)
foreach(_s IN LISTS CORVANTA_ICON_SIZES)
  list(APPEND _icon_files ${CORVANTA_ICONS}/hicolor/${_s}x${_s}/apps/${CORVANTA_APP_ID}.png)
endforeach()
add_custom_command(
  OUTPUT ${CORVANTA_ICONS}/icons.stamp
  BYPRODUCTS ${_icon_files}
  COMMAND ${CORVANTA_NODE} ${CMAKE_SOURCE_DIR}/ui/icons.mjs ${CORVANTA_ICONS} ${CORVANTA_APP_ID}
  COMMAND ${CMAKE_COMMAND} -E touch ${CORVANTA_ICONS}/icons.stamp
  DEPENDS ${CMAKE_SOURCE_DIR}/ui/icons.mjs ${CMAKE_SOURCE_DIR}/ui/tools/artwork.mjs
  COMMENT "Drawing the application icons"
  VERBATIM)
add_custom_target(corvanta_icons DEPENDS ${CORVANTA_ICONS}/icons.stamp)

set(_icons_s ${CMAKE_BINARY_DIR}/generated/icons/icons_blob.S)
file(CONFIGURE OUTPUT ${_icons_s} CONTENT [[
    .section .rodata.corvanta_icons,"a",@progbits
    .balign 16
    .globl corvanta_window_icon_rgba
    .hidden corvanta_window_icon_rgba
corvanta_window_icon_rgba:
    .incbin "@CORVANTA_ICONS@/window.rgba"
    .globl corvanta_window_icon_rgba_end
    .hidden corvanta_window_icon_rgba_end
corvanta_window_icon_rgba_end:
    .balign 16
    .globl corvanta_tray_icon_rgba
    .hidden corvanta_tray_icon_rgba
corvanta_tray_icon_rgba:
    .incbin "@CORVANTA_ICONS@/tray.rgba"
    .globl corvanta_tray_icon_rgba_end
    .hidden corvanta_tray_icon_rgba_end
corvanta_tray_icon_rgba_end:
    .section .note.GNU-stack,"",@progbits
]] @ONLY)
set_source_files_properties(${_icons_s} PROPERTIES
  OBJECT_DEPENDS "${CORVANTA_ICONS}/window.rgba;${CORVANTA_ICONS}/tray.rgba")

corvanta_library(corvanta_icons_embedded
  SOURCES src/context/builtin_icons.cpp ${_icons_s}
  PUBLIC_LIBS corvanta_fw_core)
add_dependencies(corvanta_icons_embedded corvanta_icons)

# The embedded pixels against the drawn files, read back with libspng.
if(NOT TARGET PkgConfig::SPNG)
  pkg_check_modules(SPNG REQUIRED IMPORTED_TARGET spng)
endif()
corvanta_test(builtin_icons_test SOURCES tests/context/builtin_icons_test.cpp
  LIBS corvanta_context corvanta_test_support PkgConfig::SPNG)
target_compile_definitions(builtin_icons_test PRIVATE CORVANTA_ICONS="${CORVANTA_ICONS}")
