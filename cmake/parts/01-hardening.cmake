# Debian's hardening flags (dpkg-buildflags) for every target of a plain build, so the packaged
# executable carries them; the optimisation and debug flags stay with the build type. Sanitizer
# builds keep their own flags (fortified functions and ASan do not mix).
option(CORVANTA_HARDEN "Build with the hardening flags of dpkg-buildflags" ON)
find_program(CORVANTA_DPKG_BUILDFLAGS dpkg-buildflags)
if(CORVANTA_HARDEN AND NOT CORVANTA_SANITIZE AND CORVANTA_DPKG_BUILDFLAGS)
  foreach(_kind CPPFLAGS CXXFLAGS CFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              ${CORVANTA_DPKG_BUILDFLAGS} --get ${_kind}
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
      OUTPUT_VARIABLE _flags OUTPUT_STRIP_TRAILING_WHITESPACE)
    string(REGEX REPLACE "(^| )(-g|-O[0-9s]?)( |$)" " " _flags " ${_flags} ")
    string(REGEX REPLACE "(^| )(-g|-O[0-9s]?)( |$)" " " _flags "${_flags}")
    set(_deb_${_kind} "${_flags}")
  endforeach()
  string(APPEND CMAKE_C_FLAGS " ${_deb_CPPFLAGS} ${_deb_CFLAGS}")
  string(APPEND CMAKE_CXX_FLAGS " ${_deb_CPPFLAGS} ${_deb_CXXFLAGS}")
  string(APPEND CMAKE_EXE_LINKER_FLAGS " ${_deb_LDFLAGS}")
  string(APPEND CMAKE_SHARED_LINKER_FLAGS " ${_deb_LDFLAGS}")
endif()
