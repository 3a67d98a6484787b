# vel_headers(target scope path...): the include path a target gives (scope PUBLIC or
# INTERFACE) or keeps (PRIVATE) holds only the named folders or files of the source tree,
# each as a link in build/inc/<target>/ at its place in the tree: vel_store's path is
# build/inc/vel_store, holding store -> <source>/store, so "store/store.h" is found and
# "platform/lock.h" is not. A target finds the headers of its own folder and of the
# targets it links, and no others: an include that runs the wrong way does not compile.
function(vel_headers target scope)
  set(root ${CMAKE_BINARY_DIR}/inc/${target})
  foreach(path ${ARGN})
    if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${path})
      message(FATAL_ERROR "vel_headers(${target}): ${path} is not in the source tree")
    endif()
    get_filename_component(parent ${root}/${path} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    # a link left by an earlier configuration is replaced, never followed
    if(IS_SYMLINK ${root}/${path})
      file(REMOVE ${root}/${path})
    endif()
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${path} ${root}/${path} SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${scope} ${root})
endfunction()
