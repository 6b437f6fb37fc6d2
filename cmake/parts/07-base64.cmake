corvanta_library(corvanta_base64 SOURCES src/utils/base64.cpp)
corvanta_test(base64_test SOURCES tests/utils/base64_test.cpp LIBS corvanta_base64)
