# corvalen_add_test(NAME name SOURCES a.cpp ... LIBS lib ... [HEADERS tests/x.h ...] [OFFSCREEN] [THREADS]
#                   [REAL_TIME pattern])
# One test executable, one CTest entry. Its main (corvalen_testing_main)
# starts a private Xvfb and points DISPLAY at it before any test runs.
# OFFSCREEN runs Qt on its offscreen platform instead of that X server.
# HEADERS are the test program's own headers, seen by it alone.
# THREADS marks a test whose code runs on more than one thread: the
# ThreadSanitizer build runs those (label "threads", target threaded_tests).
# REAL_TIME names, as a GoogleTest filter pattern (several joined by ':'),
# the cases whose timing checks only hold at full speed: they run as a second
# CTest entry, <name>_real_time, alone; the ThreadSanitizer build runs the
# others only.
# Without BUILD_TESTING this does nothing; a folder's other test-only lines
# sit in an if(BUILD_TESTING) block.
function(corvalen_add_test)
  if(NOT BUILD_TESTING)
    return()
  endif()
  cmake_parse_arguments(T "OFFSCREEN;THREADS" "NAME;REAL_TIME" "SOURCES;LIBS;HEADERS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} corvalen_testing_main GTest::gtest GTest::gmock)
  corvalen_define_reentrant(${T_NAME})
  if(T_HEADERS)
    corvalen_headers(${T_NAME} PRIVATE ${T_HEADERS})
  endif()
  set_property(GLOBAL APPEND PROPERTY CORVALEN_TEST_TARGETS ${T_NAME})
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set(environment)
  if(T_OFFSCREEN)
    list(APPEND environment "QT_QPA_PLATFORM=offscreen")
  endif()
  # The cases that time themselves run as an entry of their own that CTest
  # runs alone, so that `ctest -j` runs everything else side by side. The
  # ThreadSanitizer build, too slow for them, leaves that entry out.
  if(T_REAL_TIME)
    if(NOT CORVALEN_SANITIZE_THREAD)
      add_test(NAME ${T_NAME}_real_time COMMAND ${T_NAME} --gtest_filter=${T_REAL_TIME})
      set_tests_properties(${T_NAME}_real_time PROPERTIES RUN_SERIAL TRUE LABELS real_time)
      if(environment)
        set_tests_properties(${T_NAME}_real_time PROPERTIES ENVIRONMENT "${environment}")
      endif()
    endif()
    list(APPEND environment "GTEST_FILTER=-${T_REAL_TIME}")
  endif()
  if(environment)
    set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${environment}")
  endif()
  # Each test's Xvfb takes a free display number and its sound server lives
  # in a directory of its own, so tests can overlap. A Wayland desktop (a
  # compositor, PipeWire, the portal and its backend) runs alone: beside other
  # tests on a busy machine its first picture came later than the tests wait
  # for, and the first of them to run as root makes the compositor's user.
  if(corvalen_testing_wayland IN_LIST T_LIBS)
    set_tests_properties(${T_NAME} PROPERTIES RUN_SERIAL TRUE)
  endif()
  if(T_THREADS)
    set_tests_properties(${T_NAME} PROPERTIES LABELS threads)
    add_dependencies(threaded_tests ${T_NAME})
  endif()
endfunction()

# Precompiled headers. GoogleTest's and GoogleMock's headers, and Qt Widgets',
# take seconds to parse in every file that includes them; each is compiled
# once per build directory instead, by a target of its own, and reused by
# every test program and every Qt Widgets library whose flags match it:
#   corvalen_pch_tests     GoogleTest and GoogleMock, for tests without widgets;
#   corvalen_pch_qt_tests  the same and Qt Widgets, for tests with widgets
#                          (position-independent executables, as Qt wants);
#   corvalen_pch_qt        Qt Widgets, for the static libraries with widgets.
# The choice is made after every folder has been read (the libraries a test
# links decide it), so the folders' CMakeLists.txt need not name them.
set(CORVALEN_PCH_STD <algorithm> <chrono> <filesystem> <functional> <map> <memory> <optional> <string> <thread>
    <vector>)
set(CORVALEN_PCH_GTEST <gtest/gtest.h> <gmock/gmock.h>)
set(CORVALEN_PCH_QT <QAction> <QApplication> <QCheckBox> <QComboBox> <QEventLoop> <QGroupBox> <QLabel> <QLineEdit>
    <QListWidget> <QMenu> <QPainter> <QPushButton> <QRadioButton> <QScreen> <QSlider> <QTimer> <QWidget>)
option(CORVALEN_PCH "Precompile the GoogleTest and Qt Widgets headers" ON)

# Most tests reach a library whose pkg-config flags define _REENTRANT (as
# -pthread does; glibc ignores it), and a precompiled header serves only
# files compiled with the same macros that its headers test: every test, and
# the test headers' owners, define it.
function(corvalen_define_reentrant target)
  target_compile_definitions(${target} PRIVATE _REENTRANT)
endfunction()

function(corvalen_add_pch_owners)
  if(NOT CORVALEN_PCH)
    return()
  endif()
  set(main ${PROJECT_BINARY_DIR}/pch/main.cpp)
  set(empty ${PROJECT_BINARY_DIR}/pch/empty.cpp)
  file(CONFIGURE OUTPUT ${main} CONTENT "int main() { return 0; }\n")
  file(CONFIGURE OUTPUT ${empty} CONTENT "namespace corvalen {}\n")
  add_library(corvalen_pch_qt STATIC EXCLUDE_FROM_ALL ${empty})
  target_link_libraries(corvalen_pch_qt PRIVATE Qt6::Widgets)
  target_precompile_headers(corvalen_pch_qt PRIVATE ${CORVALEN_PCH_STD} ${CORVALEN_PCH_QT})
  if(BUILD_TESTING)
    add_executable(corvalen_pch_tests EXCLUDE_FROM_ALL ${main})
    target_link_libraries(corvalen_pch_tests PRIVATE GTest::gtest GTest::gmock)
    target_precompile_headers(corvalen_pch_tests PRIVATE ${CORVALEN_PCH_STD} ${CORVALEN_PCH_GTEST})
    corvalen_define_reentrant(corvalen_pch_tests)
    add_executable(corvalen_pch_qt_tests EXCLUDE_FROM_ALL ${main})
    target_link_libraries(corvalen_pch_qt_tests PRIVATE GTest::gtest GTest::gmock Qt6::Widgets)
    target_precompile_headers(corvalen_pch_qt_tests PRIVATE ${CORVALEN_PCH_STD} ${CORVALEN_PCH_GTEST} ${CORVALEN_PCH_QT})
    corvalen_define_reentrant(corvalen_pch_qt_tests)
  endif()
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL corvalen_use_pch)
endfunction()

# Whether <target> compiles against <wanted>: follows the libraries it links
# and their public ones, not those linked only (LINK_ONLY), which bring no
# headers.
function(corvalen_reaches target wanted result)
  set(queue ${target})
  set(seen)
  set(found FALSE)
  while(queue)
    list(POP_FRONT queue current)
    if(current IN_LIST seen OR NOT TARGET ${current})
      continue()
    endif()
    list(APPEND seen ${current})
    if(current STREQUAL wanted)
      set(found TRUE)
      break()
    endif()
    get_target_property(aliased ${current} ALIASED_TARGET)
    if(aliased)
      list(APPEND queue ${aliased})
      continue()
    endif()
    if(current STREQUAL target)
      get_target_property(links ${current} LINK_LIBRARIES)
    else()
      get_target_property(links ${current} INTERFACE_LINK_LIBRARIES)
    endif()
    foreach(link IN LISTS links)
      if(link AND NOT link MATCHES "\\$<")
        list(APPEND queue ${link})
      endif()
    endforeach()
  endwhile()
  set(${result} ${found} PARENT_SCOPE)
endfunction()

function(corvalen_targets_in directory result)
  get_directory_property(targets DIRECTORY ${directory} BUILDSYSTEM_TARGETS)
  get_directory_property(children DIRECTORY ${directory} SUBDIRECTORIES)
  foreach(child IN LISTS children)
    corvalen_targets_in(${child} more)
    list(APPEND targets ${more})
  endforeach()
  set(${result} ${targets} PARENT_SCOPE)
endfunction()

# A file whose flags no longer match its precompiled header (a library that
# brings a macro the headers test) compiles without it, slower, and the
# compiler says why: a warning, not an error, so that such a change does not
# break the build.
function(corvalen_use_pch)
  get_property(tests GLOBAL PROPERTY CORVALEN_TEST_TARGETS)
  corvalen_targets_in(${PROJECT_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(own ${target} PRECOMPILE_HEADERS)
    if(own OR target MATCHES "^corvalen_pch_")
      continue()
    endif()
    corvalen_reaches(${target} Qt6::Widgets widgets)
    corvalen_reaches(${target} Qt6::Core qt)
    # Qt without its widgets: position-independent code, as with widgets,
    # without their macros; too few files to need a header of their own.
    if(qt AND NOT widgets)
      continue()
    endif()
    if(target IN_LIST tests)
      if(widgets)
        target_precompile_headers(${target} REUSE_FROM corvalen_pch_qt_tests)
      else()
        target_precompile_headers(${target} REUSE_FROM corvalen_pch_tests)
      endif()
    elseif(type STREQUAL "STATIC_LIBRARY" AND widgets)
      target_precompile_headers(${target} REUSE_FROM corvalen_pch_qt)
    else()
      continue()
    endif()
    target_compile_options(${target} PRIVATE -Wno-error=invalid-pch)
  endforeach()
endfunction()
