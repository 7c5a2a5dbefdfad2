# cmake -DEXE=... -DPYTHON=python3 -DPE_INFO=.../pe-info.py -DMAX_SIZE=... \
#       -DALLOWLIST=... -DOLDEST_VERSION=5.1 "-DOLDEST_NAME=Windows XP" \
#       -P check-exe.cmake
# Fails unless EXE
#   - imports from exactly KERNEL32, ADVAPI32 and msvcrt, and only functions
#     on ALLOWLIST whose first Windows version is OLDEST_VERSION or older;
#   - asks in its PE header for no Windows newer than OLDEST_VERSION;
#   - embeds a manifest asking for asInvoker, with at most one namespace
#     declaration per element (two make some Windows XP builds fail to start
#     the program, or restart the machine);
#   - is at most MAX_SIZE bytes.
# For the check's own tests: -DMANIFEST=FILE checks that manifest instead of
# the embedded one, and -DUNLISTED=NAME acts as if NAME were not allowed.

# "A.B" to a number that compares as versions do (B < 100).
function(version_number text out)
  string(REGEX MATCH "^([0-9]+)\\.([0-9]+)$" ok "${text}")
  if(NOT ok)
    message(FATAL_ERROR "not a version: '${text}'")
  endif()
  math(EXPR n "${CMAKE_MATCH_1} * 100 + ${CMAKE_MATCH_2}")
  set(${out} ${n} PARENT_SCOPE)
endfunction()

version_number("${OLDEST_VERSION}" oldest)
set(failures "")

# The PE file's imports and header, as cmake/pe-info.py reads them.
execute_process(COMMAND ${PYTHON} ${PE_INFO} ${EXE}
  OUTPUT_VARIABLE info ERROR_VARIABLE error RESULT_VARIABLE status)
# The reason stands on an indented line of its own: CMake wraps the first
# line of a message at a width, so a path's length would move its words.
if(NOT status EQUAL 0)
  string(STRIP "${error}" error)
  message(FATAL_ERROR "${EXE}: reading it failed:\n  ${error}")
endif()
string(STRIP "${info}" info)
string(REGEX REPLACE "\r?\n" ";" info_lines "${info}")

file(STRINGS ${ALLOWLIST} allow_lines REGEX "^[^#]")
foreach(line IN LISTS allow_lines)
  string(REGEX REPLACE "[ \t]+" ";" fields "${line}")
  list(GET fields 0 dll)
  list(GET fields 1 function)
  list(GET fields 2 version)
  string(TOUPPER "${dll}" dll)
  if(NOT function STREQUAL "${UNLISTED}")
    string(MAKE_C_IDENTIFIER "first_${dll}_${function}" key)
    set(${key} ${version})
  endif()
endforeach()

# The DLLs, and each imported function against the allowlist.
set(dlls)
set(count 0)
set(subsystem "")
foreach(line IN LISTS info_lines)
  if(line MATCHES "^import ([^ ]+) ([^ ]+)$")
    string(TOUPPER "${CMAKE_MATCH_1}" dll)
    set(function "${CMAKE_MATCH_2}")
    list(APPEND dlls "${dll}")
    math(EXPR count "${count} + 1")
    string(MAKE_C_IDENTIFIER "first_${dll}_${function}" key)
    set(first "${${key}}")
    if(first STREQUAL "")
      list(APPEND failures "imports ${dll}!${function}, which is not on the allowlist ${ALLOWLIST}")
    else()
      version_number("${first}" n)
      if(n GREATER oldest)
        list(APPEND failures "imports ${dll}!${function}, which needs Windows ${first}, newer than ${OLDEST_NAME} (${OLDEST_VERSION})")
      endif()
    endif()
  elseif(line MATCHES "^subsystem-version ([0-9]+\\.[0-9]+)$")
    set(subsystem "${CMAKE_MATCH_1}")
  elseif(NOT line MATCHES "^machine 0x[0-9a-f]+$")
    # Nothing pe-info.py prints is passed over: an odd line is a fault.
    list(APPEND failures "an unexpected line from pe-info.py: '${line}'")
  endif()
endforeach()
list(REMOVE_DUPLICATES dlls)
list(SORT dlls)
message(STATUS "imports from: ${dlls}")
if(NOT dlls STREQUAL "ADVAPI32.DLL;KERNEL32.DLL;MSVCRT.DLL")
  list(APPEND failures "expected imports from ADVAPI32.DLL;KERNEL32.DLL;MSVCRT.DLL, got: ${dlls}")
endif()
message(STATUS "imported functions: ${count}, all on the allowlist for ${OLDEST_NAME} unless said below")
if(count EQUAL 0)
  list(APPEND failures "no imported function found in ${EXE}")
endif()

# The Windows version the PE header asks for.
if(subsystem STREQUAL "")
  message(FATAL_ERROR "no subsystem version read from ${EXE}")
endif()
version_number("${subsystem}" n)
message(STATUS "subsystem version: ${subsystem} (at most ${OLDEST_VERSION}, ${OLDEST_NAME})")
if(n GREATER oldest)
  list(APPEND failures "the PE header asks for Windows ${subsystem}, newer than ${OLDEST_NAME} (${OLDEST_VERSION})")
endif()

# The manifest.
if(MANIFEST)
  file(READ ${MANIFEST} manifest)
else()
  file(STRINGS ${EXE} strings)
  string(JOIN " " text ${strings})
  string(FIND "${text}" "<assembly" begin)
  string(FIND "${text}" "</assembly>" end)
  if(begin EQUAL -1 OR end EQUAL -1)
    list(APPEND failures "no manifest in ${EXE}")
    set(manifest "")
  else()
    math(EXPR length "${end} + 11 - ${begin}")
    string(SUBSTRING "${text}" ${begin} ${length} manifest)
  endif()
endif()
if(NOT manifest MATCHES "requestedExecutionLevel[ \t\r\n]+level=\"asInvoker\"")
  list(APPEND failures "the manifest does not ask for asInvoker")
endif()
string(REGEX REPLACE "<!--([^-]|-[^-])*-->" "" manifest_tags "${manifest}")
string(REGEX MATCHALL "<[^>]*>" tags "${manifest_tags}")
foreach(tag IN LISTS tags)
  string(REGEX MATCHALL "[ \t\r\n]xmlns(:[A-Za-z0-9_.-]+)?[ \t\r\n]*=" declarations "${tag}")
  list(LENGTH declarations n)
  if(n GREATER 1)
    list(APPEND failures "manifest element with ${n} namespace declarations: ${tag}")
  endif()
endforeach()

file(SIZE ${EXE} size)
message(STATUS "size: ${size} bytes (at most ${MAX_SIZE})")
if(size GREATER MAX_SIZE)
  list(APPEND failures "${EXE} is ${size} bytes, more than ${MAX_SIZE}")
endif()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "${EXE}:\n  ${text}")
endif()
