# Read by ctest after a test program's groups of peer tests are listed: each group requires the
# fixtures of the peers its name tells (its suite, instantiation or parameter, in any case), so a
# peer that fails to start marks only its own groups "Not Run". A name that tells no peer requires
# every peer of its program.

# Rows of peer and pattern over the lower-cased test name; "none" marks tests that need no peer
# (they run with the peers only because they use the npm clients of the peer set-up).
set(DZRF_PEERS_BY_NAME
  s3rver "s3rver|^s3corepeer\\."
  swift "swift"
  azurite-oauth "^azureoauthpeer\\."
  azurite "^(azure|azurite|azurewrite|azurestorage|azurebatch|datalakeblob)peer[./]"
  kdc "kerberos"
  none "^azuresignaturepeer\\.")

# tests: the groups' names; program_peers: the peers the program declares.
function(dzrf_require_peer_fixtures tests program_peers)
  foreach(test IN LISTS tests)
    string(TOLOWER "${test}" name)
    set(told FALSE)
    set(fixtures "")
    list(LENGTH DZRF_PEERS_BY_NAME cells)
    math(EXPR last "${cells} - 1")
    foreach(at RANGE 0 ${last} 2)
      math(EXPR next "${at} + 1")
      list(GET DZRF_PEERS_BY_NAME ${at} peer)
      list(GET DZRF_PEERS_BY_NAME ${next} pattern)
      if(name MATCHES "${pattern}")
        set(told TRUE)
        if(NOT peer STREQUAL "none")
          list(APPEND fixtures peer_${peer})
        endif()
      endif()
    endforeach()
    if(NOT told)
      list(TRANSFORM program_peers PREPEND peer_ OUTPUT_VARIABLE fixtures)
    endif()
    if(fixtures)
      set_tests_properties("${test}" PROPERTIES FIXTURES_REQUIRED "${fixtures}")
    endif()
  endforeach()
endfunction()
