# What the build's source checks (cmake/layers.cmake, cmake/fileaccess.cmake) read, each run
# as a script: cmake -DROOT=<source tree> -P <check>.
if(NOT ROOT)
  message(FATAL_ERROR "${CMAKE_PARENT_LIST_FILE}: -DROOT=<source tree> is required")
endif()

# vel_tree_sources(out): every .cc and .h of the programs' folders (store to tools, the
# layers' order), relative to ROOT.
function(vel_tree_sources out)
  set(all "")
  foreach(layer store platform gamedb game turn util tools)
    file(GLOB_RECURSE files RELATIVE ${ROOT} ${ROOT}/${layer}/*.cc ${ROOT}/${layer}/*.h)
    list(APPEND all ${files})
  endforeach()
  set(${out} ${all} PARENT_SCOPE)
endfunction()
