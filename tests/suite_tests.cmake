# Writes the CTest tests of the test program: one per test suite, which runs
# the suite's cases in one process (--gtest_filter=SUITE.*), so that they
# start the program once and share what the suite makes once. A suite listed
# in COSTS with a shard count is split into that many tests, so that no
# single test keeps the others waiting at the end of a parallel run: the
# cases of one parameter (NAME/PARAMETER) stay together, since they share
# what is made for it; other cases are dealt out one by one. Run after
# every link of the program:
#
#   cmake -DPROGRAM=... -DOUTPUT=... -DCOSTS=... -DINPUTS=... -DFIXTURE=... -DLABEL=...
#         -P suite_tests.cmake
#
# COSTS lines are "SUITE SECONDS [SHARDS]" (whole seconds); a suite not
# listed costs one second per case. The cost orders a parallel run (the
# dearest first) until CTest has timed the tests itself. INPUTS is the
# folder of the run's shared test inputs, handed to every test in
# VANTOREL_TEST_INPUTS; FIXTURE names the CTest fixture that empties it
# before the tests and removes it after; LABEL labels every test.
execute_process(COMMAND "${PROGRAM}" --gtest_list_tests
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${result}):\n${errors}")
endif()

# Shard counts and costs by suite.
set(shards_of "")
if(EXISTS "${COSTS}")
  file(STRINGS "${COSTS}" cost_lines REGEX "^[^#]")
  foreach(line IN LISTS cost_lines)
    string(REGEX MATCH "^([^ ]+) +([0-9]+)( +([0-9]+))?" parsed "${line}")
    if(NOT parsed)
      message(FATAL_ERROR "${COSTS}: unreadable line: ${line}")
    endif()
    string(MAKE_C_IDENTIFIER "${CMAKE_MATCH_1}" key)
    set(cost_${key} "${CMAKE_MATCH_2}")
    set(shards_${key} "${CMAKE_MATCH_4}")
  endforeach()
endif()

# Suite lines start in the first column and end in "."; each case line
# below is indented. Only suite names and case counts are needed: the
# comments after them (parameter values, which may hold any character) go
# first, and so do characters that CMake lists treat specially.
string(REGEX REPLACE "  #[^\n]*" "" listing "${listing}")
string(REGEX REPLACE "[][;\\]" "_" listing "${listing}")
string(REGEX MATCHALL "[^\n]+" lines "${listing}")
set(suites "")
foreach(line IN LISTS lines)
  if(line MATCHES "^ +([^ ]+)")
    set(case "${CMAKE_MATCH_1}")
    if(case MATCHES "/([^/]+)$")
      set(case "*/${CMAKE_MATCH_1}")
    endif()
    list(APPEND parts_${suite_key} "${case}")
  elseif(line MATCHES "^([^ .]+)\\.")
    set(suite "${CMAKE_MATCH_1}")
    string(MAKE_C_IDENTIFIER "${suite}" suite_key)
    list(APPEND suites "${suite}")
    set(parts_${suite_key} "")
  endif()
endforeach()

set(script "# Written by suite_tests.cmake from ${PROGRAM} --gtest_list_tests.\n")
# Printed by the test program's main when every case it ran was skipped.
set(skipped "vantorel-tests: every case skipped")
foreach(suite IN LISTS suites)
  string(MAKE_C_IDENTIFIER "${suite}" key)
  list(LENGTH parts_${key} cases)
  list(REMOVE_DUPLICATES parts_${key})
  list(LENGTH parts_${key} parts)
  set(cost "${cost_${key}}")
  if(cost STREQUAL "")
    set(cost "${cases}")
  endif()
  set(shards "${shards_${key}}")
  if(shards STREQUAL "" OR shards LESS 2)
    set(shards 1)
  elseif(shards GREATER parts)
    set(shards ${parts})
  endif()
  math(EXPR cost "(${cost} + ${shards} - 1) / ${shards}")
  math(EXPR last "${shards} - 1")
  foreach(index RANGE ${last})
    set(name "${suite}")
    set(filter "${suite}.*")
    if(shards GREATER 1)
      math(EXPR number "${index} + 1")
      set(name "${suite}.shard${number}of${shards}")
      set(filter "")
      set(at 0)
      foreach(part IN LISTS parts_${key})
        math(EXPR owner "${at} % ${shards}")
        if(owner EQUAL index)
          list(APPEND filter "${suite}.${part}")
        endif()
        math(EXPR at "${at} + 1")
      endforeach()
      string(REPLACE ";" ":" filter "${filter}")
    endif()
    string(APPEND script
      "add_test([==[${name}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${filter}]==])\n"
      "set_tests_properties([==[${name}]==] PROPERTIES\n"
      "  ENVIRONMENT [==[VANTOREL_TEST_INPUTS=${INPUTS}]==]\n"
      "  FIXTURES_REQUIRED ${FIXTURE} LABELS ${LABEL} COST ${cost}\n"
      "  SKIP_REGULAR_EXPRESSION [==[${skipped}]==])\n")
  endforeach()
endforeach()
file(WRITE "${OUTPUT}" "${script}")
