# Kestrin.exe, cross-built with mingw-w64: the Win32 half of the tool plus
# its resources, linked so that it needs only the DLLs every Windows has
# (KERNEL32, ADVAPI32, msvcrt). exe-checks.cmake tests what it must be.
enable_language(RC)

# Options for every small, self-contained program of the Windows build: no
# exceptions or RTTI, unused code dropped, the GCC and C++ runtimes linked
# in, symbols stripped, and nothing that differs between two builds of the
# same sources (no link time stamp, no compiler identification strings).
# 32-bit Windows does not unwind through DWARF tables; without exceptions
# nothing reads them, so none are emitted there.
set(KESTRIN_SMALL_FLAGS -fno-exceptions -fno-rtti -ffunction-sections -fno-ident
  -ffile-prefix-map=${CMAKE_SOURCE_DIR}=.)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  list(APPEND KESTRIN_SMALL_FLAGS -fno-asynchronous-unwind-tables -fno-unwind-tables)
endif()

# Every Windows program of the build, the test programs too, links the C++
# and GCC runtimes in, so that it runs with only the system's DLLs.
set(KESTRIN_STATIC_RUNTIME -static -static-libgcc -static-libstdc++)

function(kestrin_small_program target)
  target_compile_options(${target} PRIVATE ${KESTRIN_SMALL_FLAGS})
  target_link_options(${target} PRIVATE ${KESTRIN_STATIC_RUNTIME} -s
    -Wl,--gc-sections -Wl,--no-insert-timestamp)
endfunction()

add_executable(Kestrin tool/platform-win32.cc tool/kestrin.rc)
target_link_libraries(Kestrin PRIVATE kestrin_logic advapi32)
set_target_properties(Kestrin PROPERTIES OUTPUT_NAME Kestrin)
# The resource compiler finds the generated manifest on the include path.
set_source_files_properties(tool/kestrin.rc PROPERTIES
  OBJECT_DEPENDS "${KESTRIN_GENERATED}/kestrin.manifest;${KESTRIN_GENERATED}/version.h")
kestrin_small_program(Kestrin)
target_compile_options(kestrin_logic PRIVATE ${KESTRIN_SMALL_FLAGS})

# The floor for start-up benchmarks: a program that does nothing, built the
# same way.
add_executable(empty_program EXCLUDE_FROM_ALL bench/empty_program.cc)
kestrin_small_program(empty_program)
