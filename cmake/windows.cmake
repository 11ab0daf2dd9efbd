# The windows build: lanvo.exe for Windows x86-64, against the system's own
# kernel32, shell32, user32, ntdll and ucrtbase and nothing else. No tests,
# platform or benchmarks here: those run in the hosted build, which also
# inspects this image.

enable_language(RC)

# The toolchain's default libraries (gdi32, ole32, advapi32, ...) would reach
# the import table; the image names its five DLLs itself.
set(CMAKE_CXX_STANDARD_LIBRARIES "")
set(CMAKE_RC_STANDARD_LIBRARIES "")

# The resource script is UTF-8.
set(CMAKE_RC_FLAGS "${CMAKE_RC_FLAGS} --codepage=65001")

add_executable(lanvo
    ${LANVO_SOURCES}
    ${VELKCRT0_SOURCES}
    programs/lanvo/lanvo.rc)
set_target_properties(lanvo PROPERTIES
    OUTPUT_NAME lanvo
    SUFFIX .exe
    RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
target_include_directories(lanvo PRIVATE
    ${PROJECT_SOURCE_DIR}/include
    ${PROJECT_SOURCE_DIR}/programs/lanvo)
# 0xE00 makes the toolchain's headers declare the universal runtime's
# functions rather than the old msvcrt's.
target_compile_definitions(lanvo PRIVATE WIN32_LEAN_AND_MEAN __MSVCRT_VERSION__=0xE00)
# GCC 12 takes the SDK's %gs-relative read in NtCurrentTeb for an access
# through a null pointer; a page size of 0 for its warnings keeps it quiet
# without dropping the array-bounds warning.
target_compile_options(lanvo PRIVATE
    "$<$<COMPILE_LANGUAGE:CXX>:${LANVO_SHIP_FLAGS};-municode;--param=min-pagesize=0>")

# The image brings its own start-up routine and no runtime objects of the
# toolchain. Without auto-import, data that is not declared dllimport fails
# the link instead of needing a pseudo-relocation pass the image lacks.
target_link_options(lanvo PRIVATE
    -municode -nostdlib -nostartfiles -mconsole
    -Wl,--entry=wmainCRTStartup
    -Wl,--disable-auto-import)
# _vsnprintf must be ntdll's export. libucrtbase.a defines it as a static
# wrapper of its own, and the toolchain's libntdllcrt.a, which does import it,
# would also import ntdll's copies of the string and memory functions that
# belong to ucrtbase; an import library of that one export, linked first,
# takes exactly it.
set(NTDLL_VSNPRINTF_DEF ${PROJECT_BINARY_DIR}/ntdll_vsnprintf.def)
set(NTDLL_VSNPRINTF_LIB ${PROJECT_BINARY_DIR}/libntdll_vsnprintf.a)
file(CONFIGURE OUTPUT ${NTDLL_VSNPRINTF_DEF}
    CONTENT "LIBRARY ntdll.dll\nEXPORTS\n_vsnprintf\n")
add_custom_command(OUTPUT ${NTDLL_VSNPRINTF_LIB}
    COMMAND ${CMAKE_DLLTOOL} --input-def ${NTDLL_VSNPRINTF_DEF}
            --dllname ntdll.dll --output-lib ${NTDLL_VSNPRINTF_LIB}
    DEPENDS ${NTDLL_VSNPRINTF_DEF}
    COMMENT "Import library of ntdll's _vsnprintf")
add_custom_target(ntdll_vsnprintf DEPENDS ${NTDLL_VSNPRINTF_LIB})
add_dependencies(lanvo ntdll_vsnprintf)
set_property(TARGET lanvo APPEND PROPERTY LINK_DEPENDS ${NTDLL_VSNPRINTF_LIB})

# libgcc only provides the stack probe for frames larger than a page.
target_link_libraries(lanvo PRIVATE
    ${NTDLL_VSNPRINTF_LIB} ntdll kernel32 shell32 user32 ucrtbase gcc)
