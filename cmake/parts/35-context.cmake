# The application context: configuration, window declarations, access list, and the page server
# over the embedded asset table.

corvanta_library(corvanta_context
  SOURCES
    src/context/app_context.cpp
    src/context/access_list.cpp
    src/context/window_spec.cpp
  PUBLIC_LIBS corvanta_fw_core corvanta_assets_embedded corvanta_icons_embedded corvanta_url corvanta_strict_json)
target_compile_definitions(corvanta_context PRIVATE
  CORVANTA_APP_ID="${CORVANTA_APP_ID}"
  CORVANTA_VERSION="${PROJECT_VERSION}"
  CORVANTA_TRANSCRIBE_HOST="${CORVANTA_TRANSCRIBE_HOST}"
  CORVANTA_MODEL_HOST="${CORVANTA_MODEL_HOST}"
  CORVANTA_CHAT_HOST="${CORVANTA_CHAT_HOST}"
  CORVANTA_PROVIDER_ORIGIN="${CORVANTA_PROVIDER_ORIGIN}"
  CORVANTA_PROVIDER_KEY_PREFIX="${CORVANTA_PROVIDER_KEY_PREFIX}"
  CORVANTA_LEGACY_KEY="${CORVANTA_LEGACY_KEY}")

corvanta_test(context_test
  SOURCES tests/context_test.cpp
  LIBS corvanta_context corvanta_test_support)
