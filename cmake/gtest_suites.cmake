# Run after a test program is built (cmake -P): writes CTEST_FILE with one ctest test per
# GoogleTest suite of TEST_EXECUTABLE. Each runs every case of its suite in one process
# (--gtest_filter=Suite.*); a failing case is named in the output.
# Inputs: TEST_EXECUTABLE, TEST_WORKING_DIR, TEST_PREFIX, TEST_LABELS, CTEST_FILE.
execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
                WORKING_DIRECTORY "${TEST_WORKING_DIR}" TIMEOUT 60
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${rc}):\n${errors}")
endif()

# Only the suite names are kept: drop what would split or nest a CMake list.
string(REPLACE ";" "" listing "${listing}")
string(REPLACE "[" "" listing "${listing}")
string(REPLACE "]" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")

set(script "")
set(suites 0)
set(cases 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ .#][^ .]*)\\.")
    set(suite "${CMAKE_MATCH_1}")
    set(name "${TEST_PREFIX}${suite}")
    string(APPEND script
      "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==]"
      " LABELS [==[${TEST_LABELS}]==])\n")
    math(EXPR suites "${suites} + 1")
  elseif(line MATCHES "^  [^ ]")
    math(EXPR cases "${cases} + 1")
  endif()
endforeach()
if(suites EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} lists no tests")
endif()
file(WRITE "${CTEST_FILE}" "# ${cases} cases in ${suites} suites\n${script}")
