# cmake -DEXE=... -DOBJDUMP=... -DMAX_SIZE=... -DALLOWLIST=... \
#       -DOLDEST_VERSION=5.1 "-DOLDEST_NAME=Windows XP" -P check-exe.cmake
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

execute_process(COMMAND ${OBJDUMP} -p ${EXE}
  OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${EXE} failed")
endif()

# The DLLs.
string(REGEX MATCHALL "DLL Name: [^\r\n]+" lines "${dump}")
set(dlls)
foreach(line IN LISTS lines)
  string(REPLACE "DLL Name: " "" dll "${line}")
  string(TOUPPER "${dll}" dll)
  list(APPEND dlls "${dll}")
endforeach()
list(SORT dlls)
message(STATUS "imports from: ${dlls}")
if(NOT dlls STREQUAL "ADVAPI32.DLL;KERNEL32.DLL;MSVCRT.DLL")
  list(APPEND failures "expected imports from ADVAPI32.DLL;KERNEL32.DLL;MSVCRT.DLL, got: ${dlls}")
endif()

# Each imported function against the allowlist.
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
string(REGEX REPLACE "\r?\n" ";" dump_lines "${dump}")
set(dll "")
set(count 0)
foreach(line IN LISTS dump_lines)
  if(line MATCHES "DLL Name: (.+)$")
    string(TOUPPER "${CMAKE_MATCH_1}" dll)
  elseif(line STREQUAL "")
    set(dll "")
  elseif(dll AND line MATCHES "^\t[0-9a-f]+\t +[0-9]+ +([A-Za-z_0-9@?$]+)$")
    set(function "${CMAKE_MATCH_1}")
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
  endif()
endforeach()
message(STATUS "imported functions: ${count}, all on the allowlist for ${OLDEST_NAME} unless said below")
if(count EQUAL 0)
  list(APPEND failures "no imported function found in the output of ${OBJDUMP} -p")
endif()

# The Windows version the PE header asks for.
if(NOT dump MATCHES "MajorSubsystemVersion[ \t]+([0-9]+)")
  message(FATAL_ERROR "no MajorSubsystemVersion in ${OBJDUMP} -p ${EXE}")
endif()
set(major ${CMAKE_MATCH_1})
string(REGEX MATCH "MinorSubsystemVersion[ \t]+([0-9]+)" ignored "${dump}")
set(subsystem "${major}.${CMAKE_MATCH_1}")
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
