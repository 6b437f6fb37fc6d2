# The permissions command module: the microphone as the audio server grants it, and the
# settings windows started by program name.
corvanta_library(corvanta_permissions
  SOURCES src/commands/permissions.cpp
  PUBLIC_LIBS corvanta_fw_core
  LIBS corvanta_audio corvanta_process corvanta_os_text)
target_link_libraries(corvanta_lib PUBLIC corvanta_permissions)

if(TARGET corvanta_test_support)
  # Starts PulseAudio servers of its own.
  corvanta_test(permissions_test
    SOURCES tests/commands/permissions_test.cpp
    LIBS corvanta_permissions corvanta_audio corvanta_process corvanta_test_support)
endif()
