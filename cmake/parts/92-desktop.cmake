# The program on the desktop: the package, the tray watcher stand-in and the desktop runs.
if(CORVANTA_GUI)
  # The packaging step's tool: writes the package type into a packaged executable.
  add_executable(package_marker tools/package_marker/main.cpp)
  target_compile_options(package_marker PRIVATE ${CORVANTA_WARNINGS})
  target_link_libraries(package_marker PRIVATE corvanta_fw_core)

  # What `cmake --install` lays out, under /usr for the package.
  set(_pkg ${CMAKE_BINARY_DIR}/packaging)
  add_custom_command(
    OUTPUT ${_pkg}/changelog.Debian.gz ${_pkg}/corvanta.1.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_pkg}
    COMMAND sh -c "gzip -9nc '${CMAKE_SOURCE_DIR}/packaging/changelog' > '${_pkg}/changelog.Debian.gz'"
    COMMAND sh -c "gzip -9nc '${CMAKE_SOURCE_DIR}/packaging/corvanta.1' > '${_pkg}/corvanta.1.gz'"
    DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog ${CMAKE_SOURCE_DIR}/packaging/corvanta.1
    VERBATIM)
  add_custom_target(corvanta_package_docs ALL DEPENDS ${_pkg}/changelog.Debian.gz ${_pkg}/corvanta.1.gz)

  install(TARGETS corvanta RUNTIME DESTINATION bin)
  install(FILES packaging/${CORVANTA_APP_ID}.desktop DESTINATION share/applications)
  install(FILES packaging/${CORVANTA_APP_ID}.metainfo.xml DESTINATION share/metainfo)
  install(DIRECTORY ${CORVANTA_ICONS}/hicolor DESTINATION share/icons)
  install(FILES packaging/copyright ${_pkg}/changelog.Debian.gz DESTINATION share/doc/corvanta)
  install(FILES ${_pkg}/corvanta.1.gz DESTINATION share/man/man1)
  install(FILES packaging/lintian-overrides DESTINATION share/lintian/overrides RENAME corvanta)

  # The Debian package, from the install tree: cmake --build build --target deb
  set(CORVANTA_DEB ${CMAKE_BINARY_DIR}/package/corvanta_${PROJECT_VERSION}-1_amd64.deb)
  add_custom_target(deb
    COMMAND bash ${CMAKE_SOURCE_DIR}/packaging/make-deb.sh ${CMAKE_BINARY_DIR} ${PROJECT_VERSION}-1
            $<TARGET_FILE:package_marker>
    DEPENDS corvanta package_marker corvanta_icons corvanta_package_docs
    COMMENT "Building ${CORVANTA_DEB}"
    VERBATIM)
endif()

if(CORVANTA_GUI)
  add_executable(corvanta_fake_status_notifier_watcher tests/support/fake_status_notifier_watcher.cpp)
  target_compile_options(corvanta_fake_status_notifier_watcher PRIVATE ${CORVANTA_WARNINGS})
  target_link_libraries(corvanta_fake_status_notifier_watcher PRIVATE PkgConfig::GIO)
  set_target_properties(corvanta_fake_status_notifier_watcher PROPERTIES
    OUTPUT_NAME fake_status_notifier_watcher RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  corvanta_test(platform_gtk_live_test
    SOURCES tests/framework/gtk/platform_gtk_live_test.cpp
    LIBS corvanta_context corvanta_fw_gtk
    LABELS gui)
  target_compile_definitions(platform_gtk_live_test PRIVATE CORVANTA_SOURCE="${CMAKE_SOURCE_DIR}")
  corvanta_e2e(e2e_desktop tests/e2e/desktop.test.mjs)

  # The package: built as the fixture of its checks; validated, then (as root) installed, run,
  # and purged again.
  add_test(NAME package_build COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target deb)
  set_tests_properties(package_build PROPERTIES FIXTURES_SETUP deb TIMEOUT 300)
  corvanta_e2e(e2e_package tests/e2e/package.test.mjs)
  set_tests_properties(e2e_package PROPERTIES FIXTURES_REQUIRED deb RUN_SERIAL TRUE)
  set_property(TEST e2e_package APPEND PROPERTY ENVIRONMENT "CORVANTA_DEB=${CORVANTA_DEB}")
endif()

if(CORVANTA_GUI)
  corvanta_bench(desktop_bench
    SOURCES bench/desktop_bench.cpp
    LIBS corvanta_icons_embedded corvanta_fw_gtk)
endif()
