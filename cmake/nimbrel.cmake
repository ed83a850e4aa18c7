# nimbrel_add_test(NAME name SOURCES ... LIBS ... [LABELS slow])
# One GoogleTest binary per module; ctest sees every case through gtest_discover_tests.
function(nimbrel_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} nimbrel_test_support GTest::gtest_main Threads::Threads)
  # One translation unit per test binary: the test framework's headers are parsed and its
  # templates compiled once instead of once per file, which cuts the tests' compile time to
  # about a third. File-local helpers need names of their own across a binary's files.
  set_target_properties(${T_NAME} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  # Tests that cannot run under the address sanitizer skip on gcc's __SANITIZE_ADDRESS__; clang
  # names the sanitizer only through __has_feature, so its sanitized build gives them gcc's name.
  if((NIMBREL_SANITIZE OR NIMBREL_FUZZ) AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_definitions(${T_NAME} PRIVATE __SANITIZE_ADDRESS__=1)
  endif()
  # Left as a target (a module's own lines about it keep working), but neither built by
  # default nor registered.
  if("slow" IN_LIST T_LABELS AND NOT NIMBREL_SLOW_TESTS)
    set_target_properties(${T_NAME} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    return()
  endif()
  if(NOT NIMBREL_BUILD_TESTS)
    return()
  endif()
  if(NOT "slow" IN_LIST T_LABELS)
    gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${T_LABELS}" COST 0)
    return()
  endif()
  # A production-size suite makes its state once per process (SetUpTestSuite): one ctest per
  # suite, not per case, so the state is generated once, not once for every case of the suite.
  # Started first in a parallel run (descending COST), so the longest do not start last.
  set(suites "")
  foreach(source IN LISTS T_SOURCES)
    file(READ ${CMAKE_CURRENT_SOURCE_DIR}/${source} text)
    string(REGEX MATCHALL "TEST(_F)?\\([ \t\n]*[A-Za-z0-9_]+[ \t\n]*," macros "${text}")
    foreach(macro IN LISTS macros)
      string(REGEX REPLACE "^TEST(_F)?\\([ \t\n]*([A-Za-z0-9_]+).*$" "\\2" suite "${macro}")
      list(APPEND suites ${suite})
    endforeach()
    if(text MATCHES "TEST_P[ \t\n]*\\(")
      message(FATAL_ERROR "${source}: a production-size test is registered per suite; TEST_P is not read here")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES suites)
  if(NOT suites)
    message(FATAL_ERROR "${T_NAME}: no TEST or TEST_F found in ${T_SOURCES}")
  endif()
  foreach(suite IN LISTS suites)
    add_test(NAME ${suite} COMMAND ${T_NAME} --gtest_filter=${suite}.*)
    set_tests_properties(${suite} PROPERTIES LABELS "${T_LABELS}" COST 100)
  endforeach()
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
# them out (the plain pass runs them) and does not build them (NIMBREL_SLOW_TESTS=OFF).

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
