# The hosted build: lanvo and its debug runtime over the project's own
# Windows personality in platform/.

# The platform's headers stand in for the system's.
set(PLATFORM_INCLUDE ${PROJECT_SOURCE_DIR}/platform/include ${PROJECT_SOURCE_DIR}/include)

# The POSIX pieces that belong to no system library: starting a program,
# whole reads and writes, the X11 requests. The platform and the console
# helper link them; they return errno-style results and call nothing above.
file(GLOB HOST_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/platform/host/*.cpp)
add_library(velkhost STATIC ${HOST_SOURCES})
target_include_directories(velkhost PUBLIC ${PROJECT_SOURCE_DIR}/platform/include)
target_compile_options(velkhost PRIVATE ${LANVO_SHIP_FLAGS})

add_library(velkcrt0 STATIC ${VELKCRT0_SOURCES})
target_include_directories(velkcrt0 PUBLIC ${PLATFORM_INCLUDE})
target_compile_options(velkcrt0 PRIVATE ${LANVO_SHIP_FLAGS})

# One library per system library, each linking only what lies below it,
# lowest first: the host library, ntdll, ucrtbase, kernel32, then user32 and
# shell32 side by side (tools/layers.py prints the graph and says why). Each
# library's layer check links all of its objects against those below and
# nothing else, so a call that goes up or sideways fails the build.
function(velk_layer_check library)
    add_executable(${library}_layer_check ${PROJECT_SOURCE_DIR}/tools/layer_check.cpp)
    target_link_libraries(${library}_layer_check PRIVATE
        -Wl,--whole-archive $<TARGET_FILE:${library}> -Wl,--no-whole-archive ${ARGN})
    add_dependencies(${library}_layer_check ${library})
endfunction()
function(velk_system_library name)
    file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/platform/${name}/*.cpp)
    # The host's main() is the program's, not the library's.
    list(FILTER sources EXCLUDE REGEX ".*/ucrtbase/entry\\.cpp$")
    add_library(velk${name} STATIC ${sources})
    target_include_directories(velk${name} PUBLIC ${PLATFORM_INCLUDE})
    # The system libraries trace through ntdll's services, not the runtime's.
    target_compile_definitions(velk${name} PRIVATE VELK_SYSTEM_LIBRARY)
    target_link_libraries(velk${name} PUBLIC ${ARGN})
    velk_layer_check(velk${name} ${ARGN})
endfunction()
# The host library stands on the host's C library alone.
velk_layer_check(velkhost)
velk_system_library(ntdll velkhost ${CMAKE_DL_LIBS})
velk_system_library(ucrtbase velkntdll)
velk_system_library(kernel32 velkucrtbase velkntdll velkhost)
velk_system_library(user32 velkkernel32)
velk_system_library(shell32 velkkernel32)

# The whole platform, as a program links it.
add_library(velkplatform INTERFACE)
target_link_libraries(velkplatform INTERFACE velkshell32 velkuser32)
target_link_libraries(velkcrt0 PUBLIC velkplatform)

# The string table, compiled from the launcher's one resource script.
add_executable(rcgen tools/rcgen.cpp)
set(LANVO_RC ${PROJECT_SOURCE_DIR}/programs/lanvo/lanvo.rc)
set(LANVO_RC_CPP ${PROJECT_BINARY_DIR}/lanvo_rc.cpp)
add_custom_command(OUTPUT ${LANVO_RC_CPP}
    COMMAND rcgen ${LANVO_RC} ${LANVO_RC_CPP}
    DEPENDS rcgen ${LANVO_RC}
    COMMENT "Compiling the string table")
add_library(lanvo_resources OBJECT ${LANVO_RC_CPP})
target_include_directories(lanvo_resources PRIVATE ${PLATFORM_INCLUDE})
# LoadStringW reads the program's string table, as Windows reads the
# resources of an image: the program's data, not a library above user32.
target_link_libraries(velkuser32_layer_check PRIVATE lanvo_resources)

# The host's main(): hands argv and the environment to the platform, then
# enters the program at wmainCRTStartup.
add_library(velk_entry OBJECT platform/ucrtbase/entry.cpp)
target_include_directories(velk_entry PRIVATE ${PLATFORM_INCLUDE})

# Links a program against the hosted platform, as lanvo is linked.
function(velk_hosted_link target)
    target_link_libraries(${target} PRIVATE velkplatform velkcrt0 lanvo_resources)
endfunction()

# The launcher's options, parameter string, search and run, linked by lanvo
# and by the tests and fuzz targets that call its pieces.
add_library(lanvo_launcher STATIC ${LANVO_LAUNCHER_SOURCES})
target_compile_options(lanvo_launcher PRIVATE ${LANVO_SHIP_FLAGS})
target_include_directories(lanvo_launcher PUBLIC ${PROJECT_SOURCE_DIR}/programs/lanvo)
target_link_libraries(lanvo_launcher PUBLIC velkplatform velkcrt0)

add_executable(lanvo dlls/msvcrt/crt_wmain.cpp)
target_compile_options(lanvo PRIVATE ${LANVO_SHIP_FLAGS})
target_link_libraries(lanvo PRIVATE velk_entry lanvo_launcher)
velk_hosted_link(lanvo)
# Relative relocations packed (DT_RELR): the loader applies them from a few
# words instead of a record each, at every start.
include(CheckLinkerFlag)
check_linker_flag(CXX "-Wl,-z,pack-relative-relocs" LANVO_LINKER_PACKS_RELOCATIONS)
if(LANVO_LINKER_PACKS_RELOCATIONS)
    target_link_options(lanvo PRIVATE -Wl,-z,pack-relative-relocs)
endif()

# The console helper runs inside a new terminal window; the platform finds it
# beside lanvo (or in ../libexec/lanvo/ of an installed tree). It starts its
# program by the platform's own steps, which the host library holds in POSIX
# terms.
add_executable(lanvo-console platform/consolehelper/consolehelper.cpp)
target_link_libraries(lanvo-console PRIVATE velkhost)
target_compile_options(lanvo-console PRIVATE ${LANVO_SHIP_FLAGS})
add_dependencies(lanvo lanvo-console)

if(LANVO_TESTS)
    enable_testing()
    add_subdirectory(tests)
endif()
if(LANVO_BENCH AND EXISTS ${PROJECT_SOURCE_DIR}/bench/CMakeLists.txt)
    add_subdirectory(bench)
endif()
if(LANVO_FUZZ AND EXISTS ${PROJECT_SOURCE_DIR}/fuzz/CMakeLists.txt)
    add_subdirectory(fuzz)
endif()
