# Installing the hosted lanvo and packaging it as a Debian package:
#   cmake --install build/hosted --prefix P
#   tools/package.sh
# The console helper goes to libexec/lanvo/, where the platform looks for it
# next to the program's bin folder, whatever the prefix.

include(GNUInstallDirs)

# Folders as a package has them, whatever the umask of the one installing.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS lanvo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Helper programs that the platform starts. A helper target listed here
# that the build does not define is left out.
set(LANVO_HELPER_TARGETS lanvo-console)
foreach(helper ${LANVO_HELPER_TARGETS})
    if(TARGET ${helper})
        install(TARGETS ${helper} RUNTIME DESTINATION libexec/lanvo)
    endif()
endforeach()

# The manual page, with the project's version filled in, compressed as
# Debian installs manual pages (gzip -9n: no name or time in the header).
find_program(GZIP_PROGRAM gzip REQUIRED)
set(LANVO_MAN_PAGE ${PROJECT_BINARY_DIR}/doc/lanvo.1)
configure_file(${PROJECT_SOURCE_DIR}/doc/lanvo.1.in ${LANVO_MAN_PAGE} @ONLY)
add_custom_command(OUTPUT ${LANVO_MAN_PAGE}.gz
    COMMAND ${GZIP_PROGRAM} -9nf -k ${LANVO_MAN_PAGE}
    DEPENDS ${LANVO_MAN_PAGE}
    COMMENT "Compressing the manual page")
add_custom_target(lanvo_man ALL DEPENDS ${LANVO_MAN_PAGE}.gz)
install(FILES ${LANVO_MAN_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Shell completions, where Debian's bash-completion, zsh and fish look.
install(FILES completions/lanvo.bash
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME lanvo)
install(FILES completions/_lanvo DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
install(FILES completions/lanvo.fish DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)

# The Debian package. Its dependencies come from dpkg-shlibdeps, which reads
# the libraries that the installed programs need.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lanvo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "lanvo developers <lanvo-devel@lists.lanvo.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "console launcher for programs, documents and URLs")
# The extended description; cpack puts the summary above it as the synopsis.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "lanvo starts a program, or opens a document, a URL or a file in a chosen
desktop entry, from the command line: with a working directory, a priority,
a terminal window of its own and its title, and optionally waiting for the
program and exiting with its exit status. It is a Windows console program
running over its own implementation of the Windows calls on Linux, so it
takes slash options and DOS or Unix paths.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "shared-mime-info")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "x-terminal-emulator, bash-completion")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
include(CPack)
