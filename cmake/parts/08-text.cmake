# Protocol text (case-free comparison, trimming, HTTP reason phrases) and secrets (random keys,
# constant-time comparison).
corvanta_library(corvanta_text
  SOURCES src/utils/text.cpp src/utils/secret.cpp src/utils/http_status.cpp)
corvanta_test(text_test SOURCES tests/utils/text_test.cpp LIBS corvanta_text)
corvanta_test(secret_test SOURCES tests/utils/secret_test.cpp LIBS corvanta_text)
corvanta_test(http_status_test SOURCES tests/utils/http_status_test.cpp LIBS corvanta_text)
