# Run after a test program links (cmake -P): lists its GoogleTest cases and writes the
# CTest file that registers them.
#
# Each suite becomes one CTest test, <prefix>.<Suite>, running every case of the suite
# in one process (--gtest_filter=<Suite>.*). A test process of the sanitizer builds
# costs about half a second of start-up and exit (libraries loaded, shadow memory set
# up, the leak check at exit) before its first case, about as much as a typical case
# itself; one process per suite instead of per case saved about half of the test run.
# With CASE_PROCESSES set, each case keeps a process of its own, <prefix>.<Suite>.<Case>:
# for programs whose fixtures hold process-wide state that only one case may set up
# (the application fixture launches the engine once per process). The suites named in
# SHARED_SUITES (comma-separated) run as one test all the same: their processes carry
# VELMORA_SHARED_PROCESS=1, under which the application fixture refuses to launch the
# engine (a second launch in the process would skip its case). The other way round, the
# suites named in CASE_SUITES (comma-separated) of a program without CASE_PROCESSES run a
# process, and a test, per case: cases long enough that their suite in one process would
# outgrow its time-out on a loaded machine.
#
# Every test runs through scripts/lib/test_tmpdir.sh, which gives it a TMPDIR of its own
# when the run asks for one (scripts/test.sh does, to find what a test leaves behind).
#
# Every process writes GoogleTest's JSON report to RESULTS_DIR/<test name>.json;
# scripts/lib/count_tests.py counts the cases from these reports.
#
# Inputs: TEST_EXECUTABLE, TEST_PREFIX, TEST_LABEL, TEST_WORKING_DIR, RESULTS_DIR,
# SOURCE_DIR, CTEST_FILE, CASE_PROCESSES (ON/OFF), SHARED_SUITES, CASE_SUITES.
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
                WORKING_DIRECTORY "${TEST_WORKING_DIR}"
                TIMEOUT 60
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${result}):\n${listing}\n${errors}")
endif()

# The listing: a suite line "Suite." (typed suites add "  # TypeParam = ..."), then its
# cases indented by two spaces (value-parameterised ones add "  # GetParam() = ...").
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
set(suite "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "[ ]+#.*$" "" line "${line}")
  if(line MATCHES "^  ([^ ].*)$")
    set(case "${CMAKE_MATCH_1}")
    if(suite STREQUAL "" OR case MATCHES "^DISABLED_" OR suite MATCHES "(^|/)DISABLED_")
      continue()
    endif()
    list(APPEND cases_${suite_id} "${case}")
  elseif(line MATCHES "^([^ ].*)\\.$")
    set(suite "${CMAKE_MATCH_1}")
    string(MAKE_C_IDENTIFIER "${suite}" suite_id)
    if(NOT suite IN_LIST suites)
      list(APPEND suites "${suite}")
      set(cases_${suite_id} "")
    endif()
  endif()
endforeach()

set(script "")
string(REPLACE "," ";" shared_suites "${SHARED_SUITES}")
string(REPLACE "," ";" case_suites "${CASE_SUITES}")
macro(add_one name filter cases)
  # A suite's time-out grows with its cases, up to 15 minutes; a single case keeps 5.
  math(EXPR timeout "300 + 30 * (${cases} - 1)")
  if(timeout GREATER 900)
    set(timeout 900)
  endif()
  # A lone case that skips shows as skipped; a suite is judged by its exit code only
  # (one skipped case must not hide another one's failure).
  set(skip "")
  set(shared "")
  if(per_case)
    set(skip " SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==]")
  elseif(shared_suite)
    set(shared ";VELMORA_SHARED_PROCESS=1")
  endif()
  # Through scripts/lib/test_tmpdir.sh: in a run that asks for it, the test's own TMPDIR,
  # named by the first 8 digits of its name's MD5.
  string(MD5 key "${name}")
  string(SUBSTRING "${key}" 0 8 key)
  string(APPEND script
    "add_test([==[${name}]==] bash [==[${SOURCE_DIR}/scripts/lib/test_tmpdir.sh]==] ${key} [==[${name}]==]"
    " [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==]"
    " TIMEOUT ${timeout} LABELS [==[${TEST_LABEL}]==]${skip}"
    " ENVIRONMENT [==[VELMORA_SOURCE_DIR=${SOURCE_DIR};GTEST_OUTPUT=json:${RESULTS_DIR}/${name}.json${shared}]==])\n")
endmacro()
foreach(suite IN LISTS suites)
  string(MAKE_C_IDENTIFIER "${suite}" suite_id)
  list(LENGTH cases_${suite_id} count)
  if(count EQUAL 0)
    continue()
  endif()
  set(shared_suite OFF)
  if(suite IN_LIST shared_suites)
    set(shared_suite ON)
  endif()
  set(per_case OFF)
  if((CASE_PROCESSES AND NOT shared_suite) OR suite IN_LIST case_suites)
    set(per_case ON)
  endif()
  if(per_case)
    foreach(case IN LISTS cases_${suite_id})
      add_one("${TEST_PREFIX}.${suite}.${case}" "${suite}.${case}" 1)
    endforeach()
  else()
    add_one("${TEST_PREFIX}.${suite}" "${suite}.*" ${count})
  endif()
endforeach()

file(WRITE "${CTEST_FILE}.tmp" "${script}")
file(COPY_FILE "${CTEST_FILE}.tmp" "${CTEST_FILE}" ONLY_IF_DIFFERENT)
file(REMOVE "${CTEST_FILE}.tmp")
