# SPDX-License-Identifier: MIT
# Fails unless each given file is a 32-bit x86 Windows DLL that imports
# nothing but Windows system DLLs and the DLLs of this project: a DLL of the
# compiler's runtime (libstdc++-6, libgcc_s_*, libwinpthread-1) would have to
# ship beside the module, and a host does not have it.
#   -DOBJDUMP=<objdump> -DFILES=<dll;...> -DOWN_DLLS=<name.dll;...>
#   [-DKIND=EXE] the files are executables, not DLLs (a console program)
#   [-DLOADED_AT_RUN_TIME=<name.dll;...>] DLLs the files load themselves
#                 when they are there (a driver's), which an import would
#                 make a condition of starting at all
cmake_policy(VERSION 3.25)
set(system_dlls
  kernel32.dll msvcrt.dll ucrtbase.dll ntdll.dll user32.dll gdi32.dll advapi32.dll
  shell32.dll ole32.dll oleaut32.dll ws2_32.dll opengl32.dll)
string(TOLOWER "${OWN_DLLS}" own_dlls)
string(TOLOWER "${LOADED_AT_RUN_TIME}" loaded_at_run_time)
if(NOT DEFINED KIND)
  set(KIND DLL)
endif()
if(NOT KIND MATCHES "^(DLL|EXE)$")
  message(FATAL_ERROR "KIND is '${KIND}': DLL or EXE")
endif()

foreach(file IN LISTS FILES)
  execute_process(COMMAND ${OBJDUMP} -p ${file} OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot read the headers of ${file}")
  endif()
  if(NOT listing MATCHES "file format pei-i386" OR NOT listing MATCHES "Magic[ \t]+010b[ \t]+\\(PE32\\)")
    message(FATAL_ERROR "${file} is not a PE32 file for i386")
  endif()
  # The DLL flag is one of the characteristics objdump lists under the file header.
  set(dll_flag "Characteristics 0x[0-9a-fA-F]+\n([ \t]+[^\n]+\n)*[ \t]+DLL\n")
  if(KIND STREQUAL "DLL" AND NOT listing MATCHES "${dll_flag}")
    message(FATAL_ERROR "${file} is not a DLL")
  endif()
  set(console_subsystem "Subsystem[ \t]+[0-9a-fA-F]+[ \t]+\\(Windows CUI\\)")
  if(KIND STREQUAL "EXE" AND (listing MATCHES "${dll_flag}" OR NOT listing MATCHES "${console_subsystem}"))
    message(FATAL_ERROR "${file} is not a console executable")
  endif()

  string(REGEX MATCHALL "DLL Name: [^\n]+" lines "${listing}")
  set(imports "")
  set(foreign "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^DLL Name: " "" name "${line}")
    string(STRIP "${name}" name)
    list(APPEND imports "${name}")
    string(TOLOWER "${name}" lower)
    if(lower IN_LIST loaded_at_run_time)
      message(FATAL_ERROR "${file} imports ${name}, which it must load at run time: without it, it would not start")
    endif()
    if(NOT lower IN_LIST system_dlls AND NOT lower IN_LIST own_dlls AND NOT lower MATCHES "^api-ms-win-")
      list(APPEND foreign "${name}")
    endif()
  endforeach()
  if(foreign)
    message(FATAL_ERROR "${file} imports [${foreign}], which are neither Windows system DLLs nor ours")
  endif()
  message(STATUS "${file}: PE32 i386 ${KIND} importing [${imports}]")
endforeach()
