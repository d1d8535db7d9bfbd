# corvalen_add_test(NAME name SOURCES a.cpp ... LIBS lib ... [HEADERS tests/x.h ...] [OFFSCREEN] [THREADS]
#                   [REAL_TIME pattern])
# One test executable, one CTest entry. Its main (corvalen_testing_main)
# starts a private Xvfb and points DISPLAY at it before any test runs.
# OFFSCREEN runs Qt on its offscreen platform instead of that X server.
# HEADERS are the test program's own headers, seen by it alone.
# THREADS marks a test whose code runs on more than one thread: the
# ThreadSanitizer build runs those (label "threads", target threaded_tests).
# REAL_TIME names, as a GoogleTest filter pattern (several joined by ':'),
# the cases whose timing checks only hold at full speed: the sanitizer
# builds run the others.
# Without BUILD_TESTING this does nothing; a folder's other test-only lines
# sit in an if(BUILD_TESTING) block.
function(corvalen_add_test)
  if(NOT BUILD_TESTING)
    return()
  endif()
  cmake_parse_arguments(T "OFFSCREEN;THREADS" "NAME;REAL_TIME" "SOURCES;LIBS;HEADERS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} corvalen_testing_main GTest::gtest GTest::gmock)
  if(T_HEADERS)
    corvalen_headers(${T_NAME} PRIVATE ${T_HEADERS})
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set(environment)
  if(T_OFFSCREEN)
    list(APPEND environment "QT_QPA_PLATFORM=offscreen")
  endif()
  if(T_REAL_TIME AND (CORVALEN_SANITIZE_THREAD OR CORVALEN_SANITIZE))
    list(APPEND environment "GTEST_FILTER=-${T_REAL_TIME}")
  endif()
  if(environment)
    set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${environment}")
  endif()
  if(T_THREADS)
    set_tests_properties(${T_NAME} PROPERTIES LABELS threads)
    add_dependencies(threaded_tests ${T_NAME})
  endif()
endfunction()
