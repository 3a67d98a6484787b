# The layers of docs/architecture.md, checked on every build: a source file includes the
# project's headers only from its own folder and the layers below it. The include paths
# (cmake/headers.cmake) refuse a wrong-way include in every file a library compiles; this
# reads the headers as written, where a header of a lower layer that only higher layers
# include would otherwise reach upward through their paths.
#   cmake -DROOT=<source tree> -P cmake/layers.cmake
# Stops with one line for each include that runs the wrong way.
include(${CMAKE_CURRENT_LIST_DIR}/tree.cmake)

# folder -> the folders its sources may include (besides its own)
set(allowed_store "")
set(allowed_platform "store")
set(allowed_gamedb "store;platform")
set(allowed_game "store;platform;gamedb")
set(allowed_turn "store;platform;gamedb")
set(allowed_util "store;platform;gamedb")
set(allowed_tools "store;platform;gamedb")
set(layers store platform gamedb game turn util tools tests bench)

set(bad "")
vel_tree_sources(files)
foreach(f ${files})
  # the game simulator is a developer's tool over the tests' scripted player and the door
  if(f MATCHES "^tools/simulate/")
    continue()
  endif()
  string(REGEX MATCH "^[^/]+" layer "${f}")
  file(STRINGS ${ROOT}/${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[a-z_]+/")
  foreach(line ${lines})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([a-z_]+)/.*" "\\1" to "${line}")
    list(FIND layers ${to} known)
    if(known EQUAL -1 OR to STREQUAL layer)
      continue()
    endif()
    list(FIND allowed_${layer} ${to} ok)
    if(ok EQUAL -1)
      string(STRIP "${line}" line)
      list(APPEND bad "${f}: ${line} (${layer} may include only ${allowed_${layer}})")
    endif()
  endforeach()
endforeach()

if(bad)
  list(JOIN bad "\n" text)
  message(FATAL_ERROR "includes against the layers of docs/architecture.md:\n${text}")
endif()
