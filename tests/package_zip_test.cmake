# SPDX-License-Identifier: MIT
# The Windows zip as a user gets it: packs the build with `cpack -G ZIP` (what
# ./scripts/package runs), unpacks it into a fresh folder, checks that it
# holds exactly the files it should, with README.txt in CRLF and the binaries
# stripped, and runs the unpacked artifact-scan.exe through the emulator from
# another folder, so that it can only have found its module and DLL beside
# itself. Run by CTest with
#   -DBUILD_DIR -DSOURCE_DIR -DWORK_DIR -DCPACK -DOBJDUMP -DVERSION
#   [-DEMULATOR (its arguments joined by |)]
cmake_policy(VERSION 3.25)

function(fail message)
  message(FATAL_ERROR "${message}")
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/package ${WORK_DIR}/unpacked ${WORK_DIR}/elsewhere)

execute_process(COMMAND ${CPACK} --config ${BUILD_DIR}/CPackConfig.cmake -G ZIP -B ${WORK_DIR}/package
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  fail("cpack failed (${status}):\n${out}\n${err}")
endif()
set(name artifact-scan-${VERSION}-win32)
file(GLOB made RELATIVE ${WORK_DIR}/package ${WORK_DIR}/package/*.zip)
if(NOT made STREQUAL "${name}.zip")
  fail("cpack made [${made}], not ${name}.zip:\n${out}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${WORK_DIR}/package/${name}.zip
  WORKING_DIRECTORY ${WORK_DIR}/unpacked RESULT_VARIABLE status ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  fail("cannot unpack ${name}.zip (${status}): ${err}")
endif()

# One folder named like the zip, and in it exactly these: a stray file (the
# import library, the baseline module, a test program) is as wrong as a
# missing one.
set(binaries artifact-scan.exe kiv_x32.dll plugin_kiv_as_x32.dll)
set(expected ${name})
foreach(file IN LISTS binaries ITEMS LICENSE README.txt THIRD-PARTY-NOTICES.txt)
  list(APPEND expected ${name}/${file})
endforeach()
file(GLOB_RECURSE found LIST_DIRECTORIES true RELATIVE ${WORK_DIR}/unpacked ${WORK_DIR}/unpacked/*)
list(SORT found)
list(SORT expected)
if(NOT found STREQUAL expected)
  list(JOIN found "\n  " found_lines)
  list(JOIN expected "\n  " expected_lines)
  fail("the zip holds\n  ${found_lines}\nnot\n  ${expected_lines}")
endif()
set(folder ${WORK_DIR}/unpacked/${name})

# Every line ends in CRLF, none in a bare LF or CR; the template's comment is
# gone and the version filled in. Read as hex: file(READ) as text drops the
# CRs. In ASCII, whose bytes are below 0x80, "0d" and "0a" can only be found
# where a byte starts.
file(READ ${folder}/README.txt readme_bytes HEX)
string(REGEX MATCHALL "0d0a" crlf "${readme_bytes}")
list(LENGTH crlf lines)
string(REPLACE "0d0a" "" without_crlf "${readme_bytes}")
if(NOT readme_bytes MATCHES "^([0-7][0-9a-f])+$")
  fail("README.txt is not ASCII text")
endif()
if(without_crlf MATCHES "0a|0d" OR NOT readme_bytes MATCHES "0d0a$" OR lines LESS 20)
  fail("README.txt does not end each of its lines in CRLF (${lines} do)")
endif()
file(READ ${folder}/README.txt readme)
if(NOT readme MATCHES "^artifact-scan ${VERSION} for Windows" OR readme MATCHES "@|SPDX")
  fail("README.txt does not open with its title and version, or keeps its template's markers:\n${readme}")
endif()
file(READ ${SOURCE_DIR}/LICENSE licence)
file(READ ${folder}/LICENSE shipped_licence)
if(NOT shipped_licence STREQUAL licence)
  fail("the zip's LICENSE is not the project's")
endif()
# The notices name each library the binaries carry.
file(READ ${folder}/THIRD-PARTY-NOTICES.txt notices)
foreach(package libcli11-dev nlohmann-json3-dev libz-mingw-w64-dev mingw-w64-i686-dev gcc-mingw-w64-base)
  if(NOT notices MATCHES "=+ ${package} =+")
    fail("THIRD-PARTY-NOTICES.txt has no part for ${package}")
  endif()
endforeach()

# objdump -f lists HAS_SYMS among the file's flags while its symbol table is there.
foreach(binary IN LISTS binaries)
  execute_process(COMMAND ${OBJDUMP} -f ${folder}/${binary} OUTPUT_VARIABLE header RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT header MATCHES "file format pei-i386")
    fail("${binary} in the zip is no 32-bit Windows binary:\n${header}")
  endif()
  if(header MATCHES "HAS_SYMS|HAS_DEBUG")
    fail("${binary} in the zip is not stripped:\n${header}")
  endif()
endforeach()

# What the unpacked program does, run from a folder that holds nothing of it.
string(REPLACE "|" ";" emulator "${EMULATOR}")
set(program ${folder}/artifact-scan.exe)
# Each row: what it shows, the arguments, the exit status, and what stdout
# and stderr must match (Windows ends the lines it prints in CRLF).
set(rows version self_test bad_input)
set(version_shows "--version names the project's version")
set(version_arguments --version)
set(version_status 0)
set(version_stdout "^artifact-scan ${VERSION}\r?\n$")
set(version_stderr "^$")
set(self_test_shows "two frames with three injected pixels each, found exactly by the unpacked module")
set(self_test_arguments stress --frames 2 --size 8x8 --fault-rate 1 --fault-pixels 3 --seed 7 -q --json report.json)
set(self_test_status 0)
set(self_test_stdout "\nresult: no GPU tested: the software self-test tests the tool, not a GPU; no wrong frames, every injected fault reported exactly \\(exit status 0\\)\r?\n$")
set(self_test_stderr "^$")
set(bad_input_shows "a frame size of zero is refused in one line on stderr")
set(bad_input_arguments stress --size 0x8)
set(bad_input_status 2)
set(bad_input_stdout "^$")
set(bad_input_stderr "^artifact-scan: --size must be WxH[^\n]*'0x8'[^\n]*\r?\n$")
foreach(row IN LISTS rows)
  execute_process(COMMAND ${emulator} ${program} ${${row}_arguments} WORKING_DIRECTORY ${WORK_DIR}/elsewhere
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(seen "\n--- stdout:\n${out}--- stderr:\n${err}")
  if(NOT status STREQUAL "${${row}_status}")
    fail("${row} (${${row}_shows}): exit status ${status}, not ${${row}_status}${seen}")
  endif()
  if(NOT out MATCHES "${${row}_stdout}" OR NOT err MATCHES "${${row}_stderr}")
    fail("${row} (${${row}_shows}): not the output expected${seen}")
  endif()
endforeach()

# The self-test's figures, from the report it wrote: every frame scanned, each
# injected pixel counted by the synchronous scan and each faulty frame by
# the asynchronous one, and no scanner fault.
file(READ ${WORK_DIR}/elsewhere/report.json report)
string(JSON plugin_version GET "${report}" plugin version)
string(JSON device GET "${report}" devices 0)
set(figures
  "run frames_scanned=2" "injected frames=2" "injected pixels=6"
  "sync frames_with_artifacts=2" "sync total_artifacts=6" "sync max_artifacts=3"
  "async frames_with_artifacts=2" "async total_artifacts=2"
  "scanner_faults count=0" "gpu_errors frames=0" "verdict exit_status=0")
foreach(figure IN LISTS figures)
  string(REGEX MATCH "^([a-z_]+) ([a-z_]+)=(.*)$" parts "${figure}")
  set(section ${CMAKE_MATCH_1})
  set(key ${CMAKE_MATCH_2})
  set(wanted ${CMAKE_MATCH_3})
  string(JSON value GET "${device}" ${section} ${key})
  if(NOT value STREQUAL wanted)
    fail("self_test: the report's devices[0].${section}.${key} is ${value}, not ${wanted}")
  endif()
endforeach()
if(NOT plugin_version STREQUAL VERSION)
  fail("self_test: the module that ran says version ${plugin_version}, not ${VERSION}")
endif()
message(STATUS "${name}.zip holds what it should, and the unpacked tool ran its self-test clean")
