# The sign-in deep-link reader.
corvanta_library(corvanta_auth_links
  SOURCES src/commands/auth_deep_link.cpp
  PUBLIC_LIBS corvanta_url
  LIBS nlohmann_json::nlohmann_json)
corvanta_test(auth_deep_link_test SOURCES tests/commands/auth_deep_link_test.cpp LIBS corvanta_auth_links)
