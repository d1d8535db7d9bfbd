# corvalen_add_test(NAME name SOURCES a.cpp ... LIBS lib ... [OFFSCREEN])
# One test executable, one CTest entry. Its main (corvalen_testing_main)
# starts a private Xvfb and points DISPLAY at it before any test runs.
# OFFSCREEN runs Qt on its offscreen platform instead of that X server.
function(corvalen_add_test)
  cmake_parse_arguments(T "OFFSCREEN" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} corvalen_testing_main GTest::gtest GTest::gmock)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  if(T_OFFSCREEN)
    set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
endfunction()
