# The ground floor: small helpers shared by everything above, each a library of its own (the parts
# after this one), linking nothing of the framework.
set(CORVANTA_UTILS_LIBS corvanta_utf8 corvanta_base64 corvanta_text corvanta_os_text corvanta_http
    corvanta_encryption corvanta_url)
# Nothing here may stand on the framework: checked once every part has been read.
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
