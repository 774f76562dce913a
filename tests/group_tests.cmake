# Run after a test program is built (cmake -P): lists its tests and writes the CTest file that
# runs them in groups, one process per group: a suite, or for a parameterised suite one parameter
# of it (Fake/Conformance.*/oracle). Each test of its own process would spend more time starting
# sanitizer processes than testing; a group is still small enough to balance the parallel jobs.
# A group is named by its --gtest_filter, so `ctest -R` and the program select the same tests;
# a suite's name is therefore one of its own across the test programs.
#
# Variables: PROGRAM, OUTPUT, ENVIRONMENT (a list), PEER_TESTS (whether the groups of suites
# that need loopback peers, named *Peer, are added), PEERS (the peers the program declares),
# PEERS_DIR, PEER_FIXTURES (the file that gives the peer groups their fixtures).

cmake_minimum_required(VERSION 3.25)

get_filename_component(folder "${PROGRAM}" DIRECTORY)
execute_process(COMMAND "${PROGRAM}" --gtest_list_tests
  WORKING_DIRECTORY "${folder}" TIMEOUT 60
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${result}):\n${listing}\n${errors}")
endif()
# The comments name parameter values, which may hold anything.
string(REGEX REPLACE "[ ]+#[^\n]*" "" listing "${listing}")
string(REPLACE ";" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")

set(groups "")
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ].*\\.)$")
    set(suite "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^  +([^ ]+)$" AND NOT suite STREQUAL "")
    set(test "${CMAKE_MATCH_1}")
    set(group "${suite}*")
    if(test MATCHES "/(.+)$")
      string(APPEND group "/${CMAKE_MATCH_1}")
    endif()
    if(NOT group IN_LIST groups)
      list(APPEND groups "${group}")
    endif()
  endif()
endforeach()

string(REPLACE ";" "\\;" environment "${ENVIRONMENT}")
set(content "")
set(peer_groups "")
foreach(group IN LISTS groups)
  set(properties "ENVIRONMENT [==[${environment}]==]")
  if(group MATCHES "Peer(\\.|/)")
    if(NOT PEER_TESTS)
      continue()
    endif()
    list(APPEND peer_groups "${group}")
    # The peers are real services, much slower than the library on a loaded machine.
    string(APPEND properties " TIMEOUT 1800 ENVIRONMENT_MODIFICATION [==[DZRF_PEERS_DIR=set:${PEERS_DIR}]==]")
  else()
    string(APPEND properties " TIMEOUT 900")
  endif()
  string(APPEND content "add_test([==[${group}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${group}]==])\n"
                        "set_tests_properties([==[${group}]==] PROPERTIES ${properties})\n")
endforeach()
if(peer_groups)
  string(APPEND content "include([==[${PEER_FIXTURES}]==])\n"
                        "dzrf_require_peer_fixtures([==[${peer_groups}]==] [==[${PEERS}]==])\n")
endif()
file(WRITE "${OUTPUT}" "${content}")
