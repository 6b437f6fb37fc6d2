# The HTTP client (libcurl); it parses URLs with the url part's library.
if(NOT TARGET CURL::libcurl)
  find_package(CURL REQUIRED)
endif()
corvanta_library(corvanta_http
  SOURCES src/utils/http.cpp
  PUBLIC_LIBS corvanta_text
  LIBS CURL::libcurl corvanta_url)
corvanta_test(http_test SOURCES tests/utils/http_test.cpp LIBS corvanta_http)
