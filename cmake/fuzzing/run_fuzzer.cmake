# SPDX-License-Identifier: MIT
# Run by CTest: configures and builds the fuzz project in SOURCE_DIR with
# clang (it is its own build, so the calling preset's compiler and flags do
# not matter), then fuzzes its target NAME for FUZZ_SECONDS, or, without
# libFuzzer, replays the checked-in corpus (SOURCE_DIR/corpus). A
# SOURCE_DIR/fuzz.dict is the fuzzer's dictionary. Any failure fails the test.
foreach(variable SOURCE_DIR BINARY_DIR GENERATOR FUZZ_SECONDS NAME)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "run_fuzzer.cmake needs -D${variable}=...")
  endif()
endforeach()

find_program(clang_compiler NAMES clang++ clang++-16 clang++-15 clang++-14)
set(configure_arguments -S ${SOURCE_DIR} -B ${BINARY_DIR} -G ${GENERATOR} -DCMAKE_BUILD_TYPE=RelWithDebInfo)
if(MAKE_PROGRAM)
  list(APPEND configure_arguments -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
endif()
if(clang_compiler)
  list(APPEND configure_arguments -DCMAKE_CXX_COMPILER=${clang_compiler})
else()
  message(STATUS "clang++ not found: building the corpus replay with the default compiler")
endif()

# A fuzz build configured from another source folder (the project's files
# have moved since) is started afresh rather than refused.
if(EXISTS ${BINARY_DIR}/CMakeCache.txt)
  file(STRINGS ${BINARY_DIR}/CMakeCache.txt cached_source REGEX "^CMAKE_HOME_DIRECTORY:INTERNAL=")
  string(REPLACE "CMAKE_HOME_DIRECTORY:INTERNAL=" "" cached_source "${cached_source}")
  if(NOT cached_source STREQUAL SOURCE_DIR)
    file(REMOVE_RECURSE ${BINARY_DIR})
  endif()
endif()
execute_process(COMMAND ${CMAKE_COMMAND} ${configure_arguments} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "configuring the fuzz build failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY_DIR} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "building the fuzz target failed")
endif()

file(GLOB corpus_files ${SOURCE_DIR}/corpus/*)
set(dictionary)
if(EXISTS ${SOURCE_DIR}/fuzz.dict)
  set(dictionary -dict=${SOURCE_DIR}/fuzz.dict)
endif()
if(EXISTS ${BINARY_DIR}/${NAME}_fuzzer)
  # New inputs go to a scratch folder; the checked-in corpus is only read.
  set(scratch_corpus ${BINARY_DIR}/corpus)
  file(REMOVE_RECURSE ${scratch_corpus})
  file(MAKE_DIRECTORY ${scratch_corpus})
  # Inputs are at most 64 KiB and each target's limits keep what it holds
  # far below 64 MiB (the PNG loader's: images of 4 MiB, rows of 8 MiB), so
  # any allocation past 64 MiB is one a hostile input talked the reader
  # into: -malloc_limit_mb makes it a failing input. Coverage alone would
  # not find it where the allocation happens in a library.
  execute_process(
    COMMAND ${BINARY_DIR}/${NAME}_fuzzer -max_total_time=${FUZZ_SECONDS} -timeout=10 -rss_limit_mb=1024
            -malloc_limit_mb=64 -max_len=65536 ${dictionary} -print_final_stats=1 -artifact_prefix=${BINARY_DIR}/
            ${scratch_corpus} ${SOURCE_DIR}/corpus
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the fuzzer found a failing input (see ${BINARY_DIR}/crash-*, leak-* or oom-*)")
  endif()
else()
  execute_process(COMMAND ${BINARY_DIR}/${NAME}_replay ${corpus_files} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "replaying the corpus failed")
  endif()
endif()
