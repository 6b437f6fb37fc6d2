# The inotify watcher below file watching.
corvanta_library(corvanta_watch
  SOURCES src/platform/watch/inotify.cpp
  PUBLIC_LIBS Threads::Threads corvanta_fw_core
  LIBS corvanta_os_text corvanta_utf8)
corvanta_test(inotify_test
  SOURCES tests/platform/watch/inotify_test.cpp
  LIBS corvanta_watch)
