# Audio: the device layer on PulseAudio, ring, WAV writer and resampler, and the tests' scripted host.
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
    ${CMAKE_SOURCE_DIR}/src/platform/audio/sound_advice.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/audio/wav.cpp
  LIBS PkgConfig::libpulse PkgConfig::kissfft_float corvanta_os_text corvanta_process
  PUBLIC_LIBS Threads::Threads)

# The scripted device layer of the tests; the program never links it.
corvanta_library(corvanta_fake_audio
  SOURCES ${CMAKE_SOURCE_DIR}/tests/support/fake_audio.cpp
  PUBLIC_LIBS corvanta_audio)
target_include_directories(corvanta_fake_audio PUBLIC ${CMAKE_SOURCE_DIR}/tests)

corvanta_test(ring_test SOURCES tests/platform/audio/ring_test.cpp LIBS corvanta_audio)
corvanta_test(wav_test SOURCES tests/platform/audio/wav_test.cpp LIBS corvanta_audio)
corvanta_test(resampler_test SOURCES tests/platform/audio/resampler_test.cpp LIBS corvanta_audio)
corvanta_test(hand_off_test SOURCES tests/platform/audio/hand_off_test.cpp LIBS corvanta_audio)
corvanta_test(sound_advice_test SOURCES tests/platform/audio/sound_advice_test.cpp LIBS corvanta_audio)
corvanta_test(fake_audio_test SOURCES tests/platform/audio/fake_audio_test.cpp LIBS corvanta_fake_audio)
corvanta_test(pulse_live_test SOURCES tests/platform/audio/pulse_live_test.cpp
  LIBS corvanta_audio LABELS gui)

if(CORVANTA_BENCH)
  if(NOT TARGET PkgConfig::soxr)
    pkg_check_modules(soxr REQUIRED IMPORTED_TARGET soxr)
  endif()
endif()
corvanta_bench(resampler_bench
  SOURCES bench/resampler_bench.cpp
  LIBS corvanta_audio PkgConfig::soxr)
