# The application context: configuration, window declarations, access list, and the page server
# over the embedded asset table.

# The context library over one asset table and one set of hosts (the program's build settings,
# or the end-to-end executable's loopback mocks).
function(corvanta_context_library name assets transcribe_host model_host chat_host provider_origin)
  corvanta_library(${name}
    SOURCES
      src/context/app_context.cpp
      src/context/access_list.cpp
      src/context/window_spec.cpp
    PUBLIC_LIBS corvanta_fw_core ${assets} corvanta_icons_embedded corvanta_url corvanta_strict_json)
  target_compile_definitions(${name} PRIVATE
    CORVANTA_APP_ID="${CORVANTA_APP_ID}"
    CORVANTA_VERSION="${PROJECT_VERSION}"
    CORVANTA_TRANSCRIBE_HOST="${transcribe_host}"
    CORVANTA_MODEL_HOST="${model_host}"
    CORVANTA_CHAT_HOST="${chat_host}"
    CORVANTA_PROVIDER_ORIGIN="${provider_origin}"
    CORVANTA_PROVIDER_KEY_PREFIX="${CORVANTA_PROVIDER_KEY_PREFIX}"
    CORVANTA_LEGACY_KEY="${CORVANTA_LEGACY_KEY}")
endfunction()
corvanta_context_library(corvanta_context corvanta_assets_embedded ${CORVANTA_TRANSCRIBE_HOST}
  ${CORVANTA_MODEL_HOST} ${CORVANTA_CHAT_HOST} ${CORVANTA_PROVIDER_ORIGIN})

corvanta_test(access_list_test SOURCES tests/context/access_list_test.cpp LIBS corvanta_context corvanta_test_support)
corvanta_test(window_spec_test SOURCES tests/context/window_spec_test.cpp LIBS corvanta_context corvanta_test_support)
corvanta_test(app_context_test SOURCES tests/context/app_context_test.cpp LIBS corvanta_context corvanta_test_support)
