# Unity builds: a target's sources are compiled a few at a time as one translation unit, so the
# headers (the standard library, gtest, nlohmann/json, the library's own) are parsed, and their
# inline code instantiated and instrumented by the sanitizers, once per batch instead of once per
# file. A fresh sanitizer build takes a fraction of the time.
#
# Files that share a batch share one translation unit: names at file scope (also those in an
# anonymous namespace) must not clash between them. Batches are cut so that files written together
# share one, and files written by different hands (two backends, two backends' tests) do not:
#   CLASS   the files of one class, <Class>.cpp and <Class><Concern>.cpp (a backend in
#           source/backends, the base class in source/base);
#   FAMILY  the files whose names start with the same word, S3Send_test.cpp and S3Ops_test.cpp
#           (a backend's tests in tests/backends); a name in capitals counts its first letter as
#           its word (GCSList_test.cpp is in the family "G").
# A file alone in its class or family goes with the other such files of its folder.
# A clash between two files of one batch shows as "redefinition of" or "conflicting declaration":
# share the helper through a header, or give the file's own helper a name of its own.
option(DZRF_UNITY_BUILD "Compile sources in batches (unity build): far shorter fresh builds" ON)
set(DZRF_UNITY_BATCH_SIZE 6 CACHE STRING "Most source files in one unity batch")

# dzrf_source_family(<file> <variable>): the word the file's name starts with, S3 for
# S3Send_test.cpp (G for GCSList_test.cpp).
function(dzrf_source_family file variable)
  get_filename_component(name ${file} NAME_WE)
  string(REGEX MATCH "^[A-Z]?[a-z0-9]*" family ${name})
  set(${variable} ${family} PARENT_SCOPE)
endfunction()

# dzrf_unity_batches(<target> CLASS|FAMILY [BATCH_SIZE <n>]): batches <target>'s .cpp sources
# by class or family within each folder, at most <n> files to a batch.
function(dzrf_unity_batches target key)
  if(NOT DZRF_UNITY_BUILD)
    return()
  endif()
  if(NOT key MATCHES "^(CLASS|FAMILY)$")
    message(FATAL_ERROR "dzrf_unity_batches: key is CLASS or FAMILY, not ${key}")
  endif()
  cmake_parse_arguments(PARSE_ARGV 2 ARG "" "BATCH_SIZE" "")
  set(size ${DZRF_UNITY_BATCH_SIZE})
  if(ARG_BATCH_SIZE)
    set(size ${ARG_BATCH_SIZE})
  endif()
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  list(SORT sources)
  # The class or family of each file, and how many files each has.
  foreach(source ${sources})
    get_filename_component(folder ${source} DIRECTORY)
    get_filename_component(name ${source} NAME_WE)
    if(key STREQUAL "CLASS")
      # The shortest <Class> with a <Class>.cpp beside this file that starts its name.
      file(GLOB siblings RELATIVE ${folder} ${folder}/*.cpp)
      set(kin ${name})
      foreach(sibling ${siblings})
        string(REGEX REPLACE "\\.cpp$" "" sibling ${sibling})
        string(FIND ${name} ${sibling} at)
        string(LENGTH ${sibling} length)
        string(LENGTH ${kin} shortest)
        if(at EQUAL 0 AND length LESS shortest)
          set(kin ${sibling})
        endif()
      endforeach()
    else()
      dzrf_source_family(${source} kin)
    endif()
    string(MAKE_C_IDENTIFIER "${folder}/${kin}" kin)
    string(MAKE_C_IDENTIFIER "${source}" id)
    set(kin_of_${id} ${kin})
    if(NOT DEFINED kin_count_${kin})
      set(kin_count_${kin} 0)
    endif()
    math(EXPR kin_count_${kin} "${kin_count_${kin}} + 1")
  endforeach()
  # Each class or family, and the folder's other files, in as few batches of at most <size>
  # files as hold them, of near equal length. The batches are named after the target and
  # numbered; CMake names their generated files so.
  set(groups "")
  foreach(source ${sources})
    get_filename_component(folder ${source} DIRECTORY)
    string(MAKE_C_IDENTIFIER "${source}" id)
    set(group ${kin_of_${id}})
    if(kin_count_${group} EQUAL 1)
      string(MAKE_C_IDENTIFIER "${folder}" group)
    endif()
    if(NOT DEFINED members_${group})
      list(APPEND groups ${group})
    endif()
    list(APPEND members_${group} ${source})
  endforeach()
  set(index 0)
  foreach(group ${groups})
    list(LENGTH members_${group} count)
    math(EXPR batches "(${count} + ${size} - 1) / ${size}")
    set(position 0)
    foreach(source ${members_${group}})
      math(EXPR batch "${index} + ${position} * ${batches} / ${count}")
      set_source_files_properties(${source} TARGET_DIRECTORY ${target}
        PROPERTIES UNITY_GROUP "${target}_${batch}")
      math(EXPR position "${position} + 1")
    endforeach()
    math(EXPR index "${index} + ${batches}")
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  # A type of one file's anonymous namespace used by a class of that file (a gtest fixture) is
  # no fault when the file is one of several in a batch.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endfunction()
