# SPDX-License-Identifier: MIT
# kiv_fuzz_target(NAME SOURCES file...): the fuzz target NAME_fuzzer of a
# small fuzz project, built with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer; where the fuzzer runtime is missing, NAME_replay
# instead, which feeds every file named on its command line to the same
# target once (under the sanitizers where the compiler has them). The
# caller adds include folders and libraries to the target named in
# KIV_FUZZ_TARGET.
include(CheckCXXSourceCompiles)

function(kiv_fuzz_target name)
  set(CMAKE_REQUIRED_FLAGS "-fsanitize=fuzzer,address")
  set(CMAKE_REQUIRED_LINK_OPTIONS "-fsanitize=fuzzer,address")
  check_cxx_source_compiles([[
#include <cstddef>
#include <cstdint>
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }
]] HAVE_LIBFUZZER)
  set(CMAKE_REQUIRED_FLAGS "-fsanitize=address")
  set(CMAKE_REQUIRED_LINK_OPTIONS "-fsanitize=address")
  check_cxx_source_compiles("int main() { return 0; }" HAVE_ADDRESS_SANITIZER)

  if(HAVE_LIBFUZZER)
    set(target ${name}_fuzzer)
    add_executable(${target} ${ARGN})
    set(sanitizers -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
  else()
    set(target ${name}_replay)
    add_executable(${target} ${ARGN} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/replay_main.cpp)
    set(sanitizers)
    if(HAVE_ADDRESS_SANITIZER)
      set(sanitizers -fsanitize=address,undefined -fno-sanitize-recover=undefined)
    endif()
  endif()
  target_compile_features(${target} PRIVATE cxx_std_20)
  target_compile_options(${target} PRIVATE -g -O1 -fno-omit-frame-pointer -Wall -Wextra ${sanitizers})
  target_link_options(${target} PRIVATE ${sanitizers})
  set(KIV_FUZZ_TARGET ${target} PARENT_SCOPE)
endfunction()
