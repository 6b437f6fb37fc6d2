corvanta_library(corvanta_utf8 SOURCES src/utils/utf8.cpp)
