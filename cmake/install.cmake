# Installation and the Debian package.
#
#   cmake --install <build> --prefix <dir>    bin/natjoin, the manual page and
#                                             the examples under <dir>
#   cmake --build <build> --target package    natjoin_<version>_<arch>.deb in <build>
#
# The manual page is hand-written roff (man/natjoin.1); the build only
# compresses it, as Debian installs manual pages.

include(GNUInstallDirs)

install(TARGETS natjoin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The manual page, gzipped with -n so that the archive holds no name or time
# and the package comes out the same on every build.
set(NATJOIN_MANPAGE ${PROJECT_SOURCE_DIR}/man/natjoin.1)
find_program(NATJOIN_GZIP gzip)
if(NATJOIN_GZIP)
  set(manpage_gz ${PROJECT_BINARY_DIR}/man/natjoin.1.gz)
  add_custom_command(
    OUTPUT ${manpage_gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${CMAKE_COMMAND} -E copy ${NATJOIN_MANPAGE} ${PROJECT_BINARY_DIR}/man/natjoin.1
    COMMAND ${NATJOIN_GZIP} -9nf ${PROJECT_BINARY_DIR}/man/natjoin.1
    DEPENDS ${NATJOIN_MANPAGE}
    COMMENT "Compressing the manual page"
    VERBATIM)
  add_custom_target(natjoin_manpage ALL DEPENDS ${manpage_gz})
  install(FILES ${manpage_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  install(FILES ${NATJOIN_MANPAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The examples: each input NAME.txt with its output NAME.out.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        FILES_MATCHING PATTERN "*.txt" PATTERN "*.out")

# The Debian package.
set(NATJOIN_MAINTAINER "natjoin developers <natjoin@localhost>"
    CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME natjoin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${NATJOIN_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "join the tables of a text file on their common attributes")
# The long description, one line of the control file per line here.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "natjoin reads a text file that lists table names and then holds the tables,"
  "each a schema line and comma-separated rows. It joins the listed tables"
  "from left to right on the attribute declarations they share, or takes"
  "their cross product when they share none, and writes a copy of the input"
  "followed by the joined table.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${NATJOIN_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Depends: worked out from the binary by dpkg-shlibdeps (package dpkg-dev)
# when it is there, else the libraries a g++ build links, named by hand.
find_program(NATJOIN_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(NATJOIN_STATIC AND NOT NATJOIN_SANITIZE)
  # A static binary needs no library.
elseif(NATJOIN_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()

include(CPack)
