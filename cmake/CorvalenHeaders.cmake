# corvalen_headers(<target> PUBLIC|PRIVATE|INTERFACE <header>...)
#
# The source root is on no include path. Each target publishes its headers
# instead, under their path from the root ("capture/video/fourcc.h"), in a
# directory of its own in the build tree that holds links to exactly those
# files. A file therefore reaches only its own target's headers and those of
# the targets it links: an include across a missing link fails to compile.
# PRIVATE headers go to a second directory that users of the target never see.
function(corvalen_headers target scope)
  string(TOLOWER ${scope} kind)
  set(root ${PROJECT_BINARY_DIR}/include/${target}.${kind})
  # Start from an empty directory once per configure run, so that a header
  # dropped from a list stops being reachable.
  get_property(seen GLOBAL PROPERTY CORVALEN_HEADER_ROOTS)
  if(NOT root IN_LIST seen)
    file(REMOVE_RECURSE ${root})
    file(MAKE_DIRECTORY ${root})
    set_property(GLOBAL APPEND PROPERTY CORVALEN_HEADER_ROOTS ${root})
    target_include_directories(${target} ${scope} ${root})
  endif()
  foreach(header IN LISTS ARGN)
    set(source ${CMAKE_CURRENT_SOURCE_DIR}/${header})
    if(NOT EXISTS ${source})
      message(FATAL_ERROR "corvalen_headers(${target}): no such header ${source}")
    endif()
    file(RELATIVE_PATH path ${PROJECT_SOURCE_DIR} ${source})
    get_filename_component(dir ${root}/${path} DIRECTORY)
    file(MAKE_DIRECTORY ${dir})
    file(CREATE_LINK ${source} ${root}/${path} SYMBOLIC)
    set_property(GLOBAL APPEND PROPERTY CORVALEN_PUBLISHED_HEADERS ${path})
  endforeach()
endfunction()

# Fails the configure run when a header under one of the given folders is
# published by no target: nothing could include it, and a new header that a
# CMakeLists.txt does not list is easier to place here than from a compiler
# error. Only with the tests, when every target is there.
function(corvalen_check_headers_published)
  if(NOT BUILD_TESTING)
    return()
  endif()
  get_property(published GLOBAL PROPERTY CORVALEN_PUBLISHED_HEADERS)
  set(missing)
  foreach(folder IN LISTS ARGN)
    file(GLOB_RECURSE headers RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/${folder}/*.h)
    foreach(path IN LISTS headers)
      if(NOT path IN_LIST published)
        list(APPEND missing ${path})
      endif()
    endforeach()
  endforeach()
  if(missing)
    list(JOIN missing "\n  " text)
    message(FATAL_ERROR "Headers that no target publishes (add them to a corvalen_headers() call in their "
                        "folder's CMakeLists.txt):\n  ${text}")
  endif()
endfunction()
