# The GUI-free framework core: registry, decoding, dispatch, events, log, store, paths, and the
# desktop side of the facilities over GIO (links, notifications).
if(NOT TARGET PkgConfig::GIO)
  pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
endif()
corvanta_library(corvanta_fw_core
  SOURCES
    src/framework/app.cpp
    src/framework/bridge.cpp
    src/framework/bulk_call.cpp
    src/framework/clipboard.cpp
    src/framework/command.cpp
    src/framework/command_line.cpp
    src/framework/desktop_gio.cpp
    src/framework/event_hub.cpp
    src/framework/facilities.cpp
    src/framework/http_request_parser.cpp
    src/framework/icon.cpp
    src/framework/json.cpp
    src/framework/log.cpp
    src/framework/package_marker.cpp
    src/framework/path_facility.cpp
    src/framework/loopback_server.cpp
    src/framework/paths.cpp
    src/framework/recovery.cpp
    src/framework/runtime.cpp
    src/framework/store.cpp
    src/framework/tray.cpp
    src/framework/tray_registry.cpp
    src/framework/tray_sni.cpp
    src/framework/wildcard.cpp
  PUBLIC_LIBS nlohmann_json::nlohmann_json Threads::Threads PkgConfig::GIO corvanta_utf8 corvanta_text)

corvanta_test(app_test SOURCES tests/framework/app_test.cpp LIBS corvanta_test_support)
corvanta_test(command_test SOURCES tests/framework/command_test.cpp LIBS corvanta_test_support)
corvanta_test(command_line_test SOURCES tests/framework/command_line_test.cpp LIBS corvanta_test_support)
corvanta_test(json_test SOURCES tests/framework/json_test.cpp LIBS corvanta_test_support)
corvanta_test(log_test SOURCES tests/framework/log_test.cpp LIBS corvanta_test_support)
corvanta_test(paths_test SOURCES tests/framework/paths_test.cpp LIBS corvanta_test_support)
corvanta_test(recovery_test SOURCES tests/framework/recovery_test.cpp LIBS corvanta_test_support)
corvanta_test(runtime_test SOURCES tests/framework/runtime_test.cpp LIBS corvanta_test_support)
corvanta_test(store_test SOURCES tests/framework/store_test.cpp LIBS corvanta_test_support)
corvanta_test(wildcard_test SOURCES tests/framework/wildcard_test.cpp LIBS corvanta_fw_core)
corvanta_test(desktop_gio_test SOURCES tests/framework/desktop_gio_test.cpp LIBS corvanta_fw_core)
corvanta_test(package_marker_test SOURCES tests/framework/package_marker_test.cpp LIBS corvanta_fw_core)
corvanta_test(path_facility_test SOURCES tests/framework/path_facility_test.cpp LIBS corvanta_test_support)
corvanta_test(event_hub_test SOURCES tests/framework/event_hub_test.cpp LIBS corvanta_fw_core)
corvanta_test(tray_registry_test SOURCES tests/framework/tray_registry_test.cpp LIBS corvanta_test_support)
# Over the program's own context.
corvanta_test(facilities_test SOURCES tests/framework/facilities_test.cpp LIBS corvanta_context corvanta_test_support)
corvanta_test(icon_test SOURCES tests/framework/icon_test.cpp LIBS corvanta_context corvanta_test_support)
corvanta_test(tray_test SOURCES tests/framework/tray_test.cpp LIBS corvanta_context corvanta_test_support)

corvanta_test(bulk_call_test
  SOURCES tests/framework/bulk_call_test.cpp
  LIBS corvanta_fw_core)

corvanta_test(bridge_test
  SOURCES tests/framework/bridge_test.cpp
  LIBS corvanta_fw_core)

corvanta_test(loopback_server_test
  SOURCES tests/framework/loopback_server_test.cpp
  LIBS corvanta_fw_core)

corvanta_test(http_request_parser_test
  SOURCES tests/framework/http_request_parser_test.cpp
  LIBS corvanta_fw_core)

# libFuzzer targets for the bulk-call reader and the endpoint's request reader, when the compiler
# is clang (scripts/test.sh builds them in its clang sanitizer tree and runs each briefly). For
# coverage of the readers themselves, configure a tree with
# -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link,address,undefined.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  foreach(fuzz bulk_call_fuzz http_request_parser_fuzz)
    add_executable(${fuzz} tests/fuzz/${fuzz}.cpp)
    target_compile_options(${fuzz} PRIVATE ${CORVANTA_WARNINGS} -fsanitize=fuzzer,address,undefined)
    target_link_options(${fuzz} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${fuzz} PRIVATE corvanta_fw_core)
    target_include_directories(${fuzz} PRIVATE ${CMAKE_SOURCE_DIR}/src)
  endforeach()
endif()

corvanta_bench(runtime_bench
  SOURCES bench/runtime_bench.cpp
  LIBS corvanta_fw_core)
