# Speech: remote transcription, the transcription and speech-model commands, and the
# push-to-talk voice pipeline.

corvanta_library(corvanta_speech_commands
  SOURCES
    ${CMAKE_SOURCE_DIR}/src/commands/whisper_client.cpp
    ${CMAKE_SOURCE_DIR}/src/commands/transcription.cpp
    ${CMAKE_SOURCE_DIR}/src/commands/whisper_local.cpp
    ${CMAKE_SOURCE_DIR}/src/commands/dictation_upload.cpp
    ${CMAKE_SOURCE_DIR}/src/commands/vad_pipeline.cpp
    ${CMAKE_SOURCE_DIR}/src/commands/vad_native.cpp
  PUBLIC_LIBS corvanta_fw_core corvanta_http corvanta_audio
  LIBS corvanta_strict_json corvanta_base64 corvanta_url corvanta_os_text)

corvanta_test(whisper_client_test SOURCES tests/commands/whisper_client_test.cpp
  LIBS corvanta_speech_commands corvanta_test_support corvanta_base64)
corvanta_test(transcription_test SOURCES tests/commands/transcription_test.cpp
  LIBS corvanta_speech_commands corvanta_test_support corvanta_base64)
corvanta_test(whisper_local_test SOURCES tests/commands/whisper_local_test.cpp
  LIBS corvanta_speech_commands corvanta_test_support corvanta_base64)
corvanta_test(dictation_upload_test SOURCES tests/commands/dictation_upload_test.cpp
  LIBS corvanta_speech_commands corvanta_fake_audio corvanta_test_support)
corvanta_test(vad_pipeline_test SOURCES tests/commands/vad_pipeline_test.cpp
  LIBS corvanta_speech_commands corvanta_fake_audio corvanta_test_support)
corvanta_test(vad_native_test SOURCES tests/commands/vad_native_test.cpp
  LIBS corvanta_speech_commands corvanta_fake_audio corvanta_test_support)
corvanta_test(vad_native_live_test SOURCES tests/commands/vad_native_live_test.cpp
  LIBS corvanta_speech_commands corvanta_test_support LABELS gui)

corvanta_bench(speech_bench
  SOURCES bench/speech_bench.cpp
  LIBS corvanta_speech_commands corvanta_test_support PkgConfig::soxr)
