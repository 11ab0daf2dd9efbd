# Installing the hosted lanvo and packaging it as a Debian package:
#   cmake --install build/hosted --prefix P
#   tools/package.sh
# The console helper goes to libexec/lanvo/, where the platform looks for it
# next to the program's bin folder, whatever the prefix.

include(GNUInstallDirs)
find_program(GZIP_PROGRAM gzip REQUIRED)

# Folders as a package has them, whatever the umask of the one installing.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# A stripped install (cmake --install --strip, and the package) also drops
# the compiler's .comment and the .note section, which nothing reads at run
# time, as Debian strips its programs.
function(lanvo_install_program target destination)
    install(TARGETS ${target} RUNTIME DESTINATION ${destination})
    install(CODE "if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/$<TARGET_FILE_NAME:${target}>\"
            COMMAND_ERROR_IS_FATAL ANY)
    endif()")
endfunction()

lanvo_install_program(lanvo ${CMAKE_INSTALL_BINDIR})

# Helper programs that the platform starts. A helper target listed here
# that the build does not define is left out.
set(LANVO_HELPER_TARGETS lanvo-console)
foreach(helper ${LANVO_HELPER_TARGETS})
    if(TARGET ${helper})
        lanvo_install_program(${helper} libexec/lanvo)
    endif()
endforeach()

# Where the prefix decides: Debian's own packages, under /usr, put zsh
# functions in vendor-completions and keep site-functions for local ones,
# which zsh searches under /usr/local; a package also carries its changelog
# and lintian's overrides. The licence goes with every install.
install(CODE "if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(LANVO_ZSH_COMPLETIONS ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)
    set(LANVO_PACKAGE_FILES ON)
else()
    set(LANVO_ZSH_COMPLETIONS ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
    set(LANVO_PACKAGE_FILES OFF)
endif()")
set(LANVO_CHANGELOG ${PROJECT_BINARY_DIR}/changelog.Debian)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog ${LANVO_CHANGELOG} COPYONLY)
add_custom_command(OUTPUT ${LANVO_CHANGELOG}.gz
    COMMAND ${GZIP_PROGRAM} -9nf -k ${LANVO_CHANGELOG}
    DEPENDS ${LANVO_CHANGELOG}
    COMMENT "Compressing the package changelog")
add_custom_target(lanvo_changelog ALL DEPENDS ${LANVO_CHANGELOG}.gz)
install(FILES cmake/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(CODE "if(LANVO_PACKAGE_FILES)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}\" TYPE FILE
        FILES \"${LANVO_CHANGELOG}.gz\")
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/lintian/overrides\"
        TYPE FILE RENAME lanvo FILES \"${PROJECT_SOURCE_DIR}/cmake/debian/lintian-overrides\")
endif()")

# The manual page, with the project's version filled in, compressed as
# Debian installs manual pages (gzip -9n: no name or time in the header).
set(LANVO_MAN_PAGE ${PROJECT_BINARY_DIR}/doc/lanvo.1)
configure_file(${PROJECT_SOURCE_DIR}/doc/lanvo.1.in ${LANVO_MAN_PAGE} @ONLY)
add_custom_command(OUTPUT ${LANVO_MAN_PAGE}.gz
    COMMAND ${GZIP_PROGRAM} -9nf -k ${LANVO_MAN_PAGE}
    DEPENDS ${LANVO_MAN_PAGE}
    COMMENT "Compressing the manual page")
add_custom_target(lanvo_man ALL DEPENDS ${LANVO_MAN_PAGE}.gz)
install(FILES ${LANVO_MAN_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Shell completions, where bash-completion, zsh and fish look under the
# prefix: bash-completion and fish search the data folders of
# XDG_DATA_DIRS, and fish's own completionsdir is the one under /usr.
install(FILES completions/lanvo.bash
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME lanvo)
install(FILES completions/_lanvo DESTINATION "\${LANVO_ZSH_COMPLETIONS}")
install(FILES completions/lanvo.fish DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)

# cmake --build build/hosted --target uninstall removes what the last
# cmake --install put in place, from install_manifest.txt. The tests and the
# package install the one component, whose manifest is another file, so
# they leave the user's own install manifest as it is.
add_custom_target(uninstall
    COMMAND ${CMAKE_COMMAND} -DLANVO_MANIFEST=${PROJECT_BINARY_DIR}/install_manifest.txt
            -P ${PROJECT_SOURCE_DIR}/cmake/uninstall.cmake
    COMMENT "Removing the installed files")

# The Debian package. Its dependencies come from dpkg-shlibdeps, which reads
# the libraries that the installed programs need.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lanvo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The package's own revision; cmake/debian/changelog begins with its entry.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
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
# Every install rule is in the default component; naming it keeps cpack's
# install manifest apart from install_manifest.txt.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};lanvo;Unspecified;/")
include(CPack)
