# The checks of the shipped program, as ctest tests of both Windows builds:
# check-exe.cmake run on Kestrin.exe, and on planted faults it must refuse.
#
# What the shipped program must be: importing only functions of the system
# DLLs every Windows has, on the allowlist and old enough for the oldest
# Windows it is said to run on, asking for no elevation of its own, and small.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(KESTRIN_OLDEST_WINDOWS 5.2 "Windows XP Professional x64 Edition / Server 2003 SP1")
else()
  set(KESTRIN_OLDEST_WINDOWS 5.1 "Windows XP")
endif()
# The program's imports and header are read from the file itself
# (cmake/pe-info.py), the same with any binutils, by pefile: Debian's
# python3-pefile, a module of the system's own Python (another python3 found
# first on PATH, a pyenv's say, lacks it).
find_program(KESTRIN_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT KESTRIN_PYTHON)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(KESTRIN_PYTHON ${Python3_EXECUTABLE} CACHE FILEPATH "" FORCE)
endif()
execute_process(COMMAND ${KESTRIN_PYTHON} -c "import pefile"
  RESULT_VARIABLE no_pefile OUTPUT_QUIET ERROR_QUIET)
if(no_pefile)
  message(FATAL_ERROR "${KESTRIN_PYTHON} has no pefile module: install python3-pefile")
endif()
list(GET KESTRIN_OLDEST_WINDOWS 0 oldest_version)
list(GET KESTRIN_OLDEST_WINDOWS 1 oldest_name)
set(check_exe ${CMAKE_COMMAND}
  -DEXE=$<TARGET_FILE:Kestrin>
  -DPYTHON=${KESTRIN_PYTHON}
  -DPE_INFO=${CMAKE_CURRENT_SOURCE_DIR}/cmake/pe-info.py
  -DMAX_SIZE=20480
  -DALLOWLIST=${CMAKE_CURRENT_SOURCE_DIR}/cmake/windows-imports.txt
  -DOLDEST_VERSION=${oldest_version}
  "-DOLDEST_NAME=${oldest_name}")
set(check_script -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/check-exe.cmake)
add_test(NAME kestrin_exe_properties COMMAND ${check_exe} ${check_script})
# The check itself refuses what it must: an import off the allowlist, an
# import newer than the oldest Windows, an element with two namespaces, a
# file that is not a Windows program, and a damaged one: cut short, or with
# an imported DLL whose name is gone.
add_test(NAME exe_check_refuses_unlisted_import
  COMMAND ${check_exe} -DUNLISTED=WinExec ${check_script})
set_tests_properties(exe_check_refuses_unlisted_import PROPERTIES
  PASS_REGULAR_EXPRESSION "imports KERNEL32.DLL!WinExec, which is not on the allowlist")
add_test(NAME exe_check_refuses_newer_windows
  COMMAND ${check_exe} -DOLDEST_VERSION=3.1 ${check_script})
set_tests_properties(exe_check_refuses_newer_windows PROPERTIES
  PASS_REGULAR_EXPRESSION "which needs Windows 5\\.0, newer than .*PE header asks for Windows")
add_test(NAME exe_check_refuses_two_namespaces
  COMMAND ${check_exe}
    -DMANIFEST=${CMAKE_CURRENT_SOURCE_DIR}/tests/exe-check/two-namespaces.manifest
    ${check_script})
set_tests_properties(exe_check_refuses_two_namespaces PROPERTIES
  PASS_REGULAR_EXPRESSION "manifest element with 2 namespace declarations: <ms_asmv3:trustInfo")
add_test(NAME exe_check_refuses_not_a_program
  COMMAND ${check_exe} -DEXE=${CMAKE_CURRENT_SOURCE_DIR}/README.md ${check_script})
set_tests_properties(exe_check_refuses_not_a_program PROPERTIES
  PASS_REGULAR_EXPRESSION "not a readable PE program: DOS Header magic not found")
set(damage ${KESTRIN_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/tests/exe-check/damage.py)
set(damaged ${CMAKE_CURRENT_BINARY_DIR}/damaged)
add_test(NAME exe_check_damaged_programs
  COMMAND ${damage} $<TARGET_FILE:Kestrin> ${damaged})
set_tests_properties(exe_check_damaged_programs PROPERTIES FIXTURES_SETUP damaged)
add_test(NAME exe_check_refuses_cut_short
  COMMAND ${check_exe} -DEXE=${damaged}/cut-short.exe ${check_script})
set_tests_properties(exe_check_refuses_cut_short PROPERTIES FIXTURES_REQUIRED damaged
  PASS_REGULAR_EXPRESSION "not a readable PE program: section [^ ]+ reaches byte [0-9]+, past the end")
add_test(NAME exe_check_refuses_nameless_dll
  COMMAND ${check_exe} -DEXE=${damaged}/nameless-dll.exe ${check_script})
set_tests_properties(exe_check_refuses_nameless_dll PROPERTIES FIXTURES_REQUIRED damaged
  PASS_REGULAR_EXPRESSION "not a readable PE program: .*(DLL|name)")
