# The file-system layer, checked on every build: the programs reach files only through
# store/sysio (docs/architecture.md), so that a test can fail, end or record any call.
#   cmake -DROOT=<source tree> -P cmake/fileaccess.cmake
# Stops with one line for each raw file call outside store/sysio.cc and the list below.
cmake_policy(SET CMP0007 NEW)
include(${CMAKE_CURRENT_LIST_DIR}/tree.cmake)

# The calls the layer wraps: a call of one of these names, bare or as ::name, is a raw one
# (a member call, x.close() or x->close(), and a qualified std::remove are not).
set(calls "open|openat|creat|close|fchown|fchmod|chown|chmod|stat|fstat|lstat|fstatat|access|opendir|fdopendir|readdir|closedir|scandir|read|pread|readv|write|pwrite|writev|fsync|fdatasync|syncfs|sync_file_range|rename|renameat|link|symlink|unlink|unlinkat|truncate|ftruncate|mkdir|rmdir|mmap|munmap|readlink|fopen|fdopen|freopen|remove")
# File streams and the standard library's file system are the same calls by another road.
set(streams "std::(i|o)?fstream|std::filesystem|#[ \t]*include[ \t]*<(fstream|filesystem)>")

# What may call the system itself, by file and call, and why. Everything else goes through
# store/sysio.h.
set(allowed
  # The caller's line: the terminal or the BBS's socket, and the signal handler's self-pipe.
  "platform/door_io.cc:read"
  "platform/door_io.cc:write"
  "platform/door_output.cc:write"
  # A list's own unlink of an entry (the caches' recency list), no file call.
  "store/internal.h:unlink"
)

set(bad "")
vel_tree_sources(files)
foreach(f ${files})
  if(f STREQUAL "store/sysio.cc")
    continue()
  endif()
  # Lines that may hold a call (file(STRINGS) splits them at each ';', which keeps every
  # call whole).
  file(STRINGS ${ROOT}/${f} lines REGEX "(${calls})[ \t]*\\(|std::|fstream|filesystem")
  foreach(line ${lines})
    # Neither a string's text nor a comment is a call.
    string(REGEX REPLACE "\"([^\"\\\\]|\\\\.)*\"" "\"\"" code "${line}")
    string(REGEX REPLACE "'([^'\\\\]|\\\\.)*'" "''" code "${code}")
    string(REGEX REPLACE "//.*$" "" code "${code}")
    string(REGEX REPLACE "^[ \t]*\\*.*$" "" code "${code}")
    set(found "")
    if(code MATCHES "(^|[^A-Za-z0-9_.>:])(::)?(${calls})[ \t]*\\(")
      set(found "${CMAKE_MATCH_3}")
    elseif(code MATCHES "(${streams})")
      set(found "${CMAKE_MATCH_1}")
    endif()
    if(found STREQUAL "")
      continue()
    endif()
    list(FIND allowed "${f}:${found}" ok)
    if(ok EQUAL -1)
      string(STRIP "${line}" line)
      list(APPEND bad "${f}: ${found}: ${line}")
    endif()
  endforeach()
endforeach()

if(bad)
  list(JOIN bad "\n" text)
  message(FATAL_ERROR "raw file calls outside store/sysio (go through store/sysio.h, or add "
                      "the call to the commented list in cmake/fileaccess.cmake):\n${text}")
endif()
