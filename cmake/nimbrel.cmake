# nimbrel_add_test(NAME name SOURCES ... LIBS ... [LABELS slow])
# One GoogleTest binary per module; ctest sees every case through gtest_discover_tests.
function(nimbrel_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} nimbrel_test_support GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${T_LABELS}")
endfunction()

# Programs land in one folder so tests and the demo find them in one place.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# Tests labelled "slow" work on production-size state; the sanitizer pass of CI leaves
# them out (the plain pass runs them).
