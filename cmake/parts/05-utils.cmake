# The ground floor: small helpers shared by everything above, linking nothing of the framework.
corvanta_library(corvanta_utf8 SOURCES src/utils/utf8.cpp)
corvanta_library(corvanta_base64 SOURCES src/utils/base64.cpp)
# Protocol text (case-free comparison, trimming, HTTP reason phrases) and secrets (random keys,
# constant-time comparison).
corvanta_library(corvanta_text
  SOURCES src/utils/text.cpp src/utils/secret.cpp src/utils/http_status.cpp)
# The " (os error N)" text of a failed system call, whole-file reads and crash-safe replacement, and
# the one-write line writer for standard output.
corvanta_library(corvanta_os_text
  SOURCES src/utils/os_error.cpp src/utils/stdout_line.cpp src/utils/file_io.cpp)

# The HTTP client (libcurl); it parses URLs with the url part's library.
if(NOT TARGET CURL::libcurl)
  find_package(CURL REQUIRED)
endif()
corvanta_library(corvanta_http
  SOURCES src/utils/http.cpp
  PUBLIC_LIBS corvanta_text
  LIBS CURL::libcurl corvanta_url)
# Machine-bound encryption (OpenSSL).
if(NOT TARGET OpenSSL::Crypto)
  find_package(OpenSSL 3 REQUIRED)
endif()
corvanta_library(corvanta_encryption
  SOURCES src/utils/encryption.cpp
  LIBS OpenSSL::Crypto corvanta_os_text corvanta_utf8)

# Nothing here may stand on the framework: checked once every part has been read.
set(CORVANTA_UTILS_LIBS corvanta_utf8 corvanta_base64 corvanta_text corvanta_os_text corvanta_http
    corvanta_encryption corvanta_url)
function(corvanta_check_utils_links)
  foreach(lib IN LISTS CORVANTA_UTILS_LIBS)
    if(NOT TARGET ${lib})
      continue()
    endif()
    get_target_property(_links ${lib} LINK_LIBRARIES)
    foreach(l IN LISTS _links)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" l "${l}")
      if(l MATCHES "^corvanta_" AND NOT l IN_LIST CORVANTA_UTILS_LIBS)
        message(FATAL_ERROR "${lib} is a utils library and links ${l}")
      endif()
    endforeach()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL corvanta_check_utils_links)

corvanta_test(number_test SOURCES tests/utils/number_test.cpp)
corvanta_test(base64_test SOURCES tests/utils/base64_test.cpp LIBS corvanta_base64)
corvanta_test(http_client_test SOURCES tests/utils/http_test.cpp LIBS corvanta_http)
corvanta_test(encryption_test
  SOURCES tests/utils/encryption_test.cpp
  LIBS corvanta_encryption OpenSSL::Crypto)
corvanta_test(text_test
  SOURCES tests/utils/text_test.cpp tests/utils/http_status_test.cpp
  LIBS corvanta_text)
