# Audio: the device layer on PulseAudio, ring, WAV writer and resampler, the tests' scripted host; then the
# native-audio, system-audio and audio-feedback command modules.
foreach(_pc libpulse kissfft-float)
  string(MAKE_C_IDENTIFIER ${_pc} _id)
  if(NOT TARGET PkgConfig::${_id})
    pkg_check_modules(${_id} REQUIRED IMPORTED_TARGET ${_pc})
  endif()
endforeach()

corvanta_library(corvanta_audio
  SOURCES
    ${CMAKE_SOURCE_DIR}/src/platform/audio/hand_off.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/audio/pulse.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/audio/resampler.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/audio/wav.cpp
  LIBS PkgConfig::libpulse PkgConfig::kissfft_float corvanta_os_text corvanta_process
  PUBLIC_LIBS Threads::Threads)

# The scripted device layer of the tests; the program never links it.
corvanta_library(corvanta_fake_audio
  SOURCES ${CMAKE_SOURCE_DIR}/tests/support/fake_audio.cpp
  PUBLIC_LIBS corvanta_audio)
target_include_directories(corvanta_fake_audio PUBLIC ${CMAKE_SOURCE_DIR}/tests)

corvanta_test(audio_platform_test
  SOURCES ${CMAKE_SOURCE_DIR}/tests/platform/audio/resampler_test.cpp
  LIBS corvanta_fake_audio)

corvanta_test(audio_pulse_test
  SOURCES ${CMAKE_SOURCE_DIR}/tests/platform/audio/pulse_live_test.cpp
  LIBS corvanta_audio
  LABELS gui)

if(TARGET corvanta_fw_core)
  corvanta_library(corvanta_audio_commands
    SOURCES
      ${CMAKE_SOURCE_DIR}/src/commands/native_audio.cpp
      ${CMAKE_SOURCE_DIR}/src/commands/system_audio.cpp
      ${CMAKE_SOURCE_DIR}/src/commands/audio_feedback.cpp
    PUBLIC_LIBS corvanta_fw_core corvanta_audio
    LIBS corvanta_base64 corvanta_os_text)
  if(TARGET corvanta_test_support)
    corvanta_test(audio_commands_test
      SOURCES ${CMAKE_SOURCE_DIR}/tests/commands/native_audio_test.cpp
      LIBS corvanta_audio_commands corvanta_fake_audio corvanta_test_support)
    corvanta_test(audio_live_test
      SOURCES ${CMAKE_SOURCE_DIR}/tests/commands/native_audio_live_test.cpp
      LIBS corvanta_audio_commands corvanta_test_support
      LABELS gui)
  endif()
endif()

if(CORVANTA_BENCH)
  if(NOT TARGET PkgConfig::soxr)
    pkg_check_modules(soxr REQUIRED IMPORTED_TARGET soxr)
  endif()
endif()
corvanta_bench(resampler_bench
  SOURCES bench/resampler_bench.cpp
  LIBS corvanta_audio PkgConfig::soxr)
