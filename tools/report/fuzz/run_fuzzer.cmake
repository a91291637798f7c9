# Run by CTest: configures and builds the report reader's fuzz project with
# clang (its own build, so the calling preset's compiler and flags do not
# matter), then fuzzes the reader for FUZZ_SECONDS, or, without libFuzzer,
# replays the checked-in corpus. Any failure fails the test.
foreach(variable SOURCE_DIR BINARY_DIR GENERATOR FUZZ_SECONDS)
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

execute_process(COMMAND ${CMAKE_COMMAND} ${configure_arguments} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "configuring the fuzz build failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY_DIR} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "building the fuzz target failed")
endif()

file(GLOB corpus_files ${SOURCE_DIR}/corpus/*)
if(EXISTS ${BINARY_DIR}/report_reader_fuzzer)
  # New inputs go to a scratch folder; the checked-in corpus is only read.
  set(scratch_corpus ${BINARY_DIR}/corpus)
  file(REMOVE_RECURSE ${scratch_corpus})
  file(MAKE_DIRECTORY ${scratch_corpus})
  # The same limits as the PNG loader's: inputs of at most 64 KiB, so any
  # allocation past 64 MiB is one a hostile report talked the reader into.
  execute_process(
    COMMAND ${BINARY_DIR}/report_reader_fuzzer -max_total_time=${FUZZ_SECONDS} -timeout=10 -rss_limit_mb=1024
            -malloc_limit_mb=64 -max_len=65536 -dict=${SOURCE_DIR}/report.dict -print_final_stats=1
            -artifact_prefix=${BINARY_DIR}/ ${scratch_corpus} ${SOURCE_DIR}/corpus
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the fuzzer found a failing input (see ${BINARY_DIR}/crash-*, leak-* or oom-*)")
  endif()
else()
  execute_process(COMMAND ${BINARY_DIR}/report_reader_replay ${corpus_files} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "replaying the corpus failed")
  endif()
endif()
