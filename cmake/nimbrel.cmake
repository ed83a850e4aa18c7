# nimbrel_add_test(NAME name SOURCES ... LIBS ... [LABELS slow])
# One GoogleTest binary per module; ctest sees every case through gtest_discover_tests.
function(nimbrel_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} nimbrel_test_support GTest::gtest_main Threads::Threads)
  if(NIMBREL_BUILD_TESTS)
    gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# Every target defined in the directory and in the directories below it.
function(nimbrel_targets_below directory out_var)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    nimbrel_targets_below(${subdirectory} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out_var} ${targets} PARENT_SCOPE)
endfunction()

# Without GoogleTest the tests still exist as targets (so a module's own lines about them keep
# working) but leave the default build: every target that links the test framework or the test
# helpers, directly, is taken out of `all`.
function(nimbrel_exclude_test_targets directory)
  nimbrel_targets_below(${directory} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(libraries ${target} LINK_LIBRARIES)
    if(target STREQUAL "nimbrel_test_support" OR libraries MATCHES "GTest::|nimbrel_test_support")
      set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    endif()
  endforeach()
endfunction()

# Programs land in one folder so tests and the demo find them in one place.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# Tests labelled "slow" work on production-size state; the sanitizer pass of CI leaves
# them out (the plain pass runs them).

# The layout check (cmake/check_layout.py) reads every target's folder and the libraries it
# links from this table: one line per target, written at configure time.
function(nimbrel_target_table out_var)
  nimbrel_targets_below(${CMAKE_SOURCE_DIR} targets)
  set(lines "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(directory ${target} SOURCE_DIR)
    set(libraries "")
    if(NOT type STREQUAL "UTILITY")
      get_target_property(direct ${target} LINK_LIBRARIES)
      get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
      foreach(list IN ITEMS direct interface)
        if(${list})
          list(APPEND libraries ${${list}})
        endif()
      endforeach()
    endif()
    list(REMOVE_DUPLICATES libraries)
    string(APPEND lines "${target}\t${directory}\t${libraries}\n")
  endforeach()
  set(${out_var} "${lines}" PARENT_SCOPE)
endfunction()

# The layout checks: the target table above for cmake/check_layout.py, and for
# cmake/check_symbols.py the build's static libraries, listed at generate time, so that a
# global symbol two of them define is refused.
function(nimbrel_add_layout_check)
  nimbrel_target_table(table)
  file(WRITE ${CMAKE_BINARY_DIR}/layout-targets.tsv "${table}")
  nimbrel_targets_below(${CMAKE_SOURCE_DIR} targets)
  set(libraries "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      list(APPEND libraries "$<TARGET_FILE:${target}>")
    endif()
  endforeach()
  list(JOIN libraries "\n" content)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/static-libraries.txt CONTENT "${content}\n")
  find_package(Python3 COMPONENTS Interpreter QUIET)
  if(NOT Python3_FOUND)
    message(STATUS "python3 not found: the layout checks are not registered")
    return()
  endif()
  add_test(NAME layout.dependencies
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/check_layout.py
                   --source ${CMAKE_SOURCE_DIR} --targets ${CMAKE_BINARY_DIR}/layout-targets.tsv)
  add_test(NAME layout.symbols
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/check_symbols.py
                   --nm ${CMAKE_NM} --libraries ${CMAKE_BINARY_DIR}/static-libraries.txt)
  add_test(NAME layout.symbols_reader COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/check_symbols_test.py)
endfunction()
