# Installation and the Debian package.
#
#   cmake --install <build> --prefix <dir>    bin/natjoin, the manual page, the
#                                             examples, copyright and changelog
#                                             under <dir>
#   cmake --build <build> --target package    natjoin_<version>_<arch>.deb in <build>
#
# The manual page is hand-written roff (man/natjoin.1); the build only puts
# the version in its header (cmake/manpage.cmake) and compresses it, as
# Debian installs manual pages.

include(GNUInstallDirs)

# The installed tool links the C library dynamically, as Debian requires of a
# packaged binary, and only the C++ runtime statically, so that it needs no
# libstdc++ of a given version. The build tree's natjoin stays fully static:
# it starts faster, and the benchmarks run it. The same sources as natjoin,
# built as dist/natjoin.
get_target_property(natjoin_sources natjoin SOURCES)
add_executable(natjoin_dist ${natjoin_sources})
target_link_libraries(natjoin_dist PRIVATE natjoin_core)
set_target_properties(natjoin_dist PROPERTIES
  OUTPUT_NAME natjoin RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/dist)
target_link_options(natjoin_dist PRIVATE -static-libstdc++ -static-libgcc)
install(TARGETS natjoin_dist RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The manual page, its header carrying the version (build/man/natjoin.1),
# gzipped with -n so that the archive holds no name or time and the package
# comes out the same on every build.
set(NATJOIN_MANPAGE ${PROJECT_SOURCE_DIR}/man/natjoin.1)
set(manpage ${PROJECT_BINARY_DIR}/man/natjoin.1)
find_program(NATJOIN_GZIP gzip)
set(manpage_version
    ${CMAKE_COMMAND} -DPAGE=${NATJOIN_MANPAGE} -DOUT=${manpage} -DVERSION=${PROJECT_VERSION}
    -P ${PROJECT_SOURCE_DIR}/cmake/manpage.cmake)
if(NATJOIN_GZIP)
  set(manpage_gz ${manpage}.gz)
  add_custom_command(
    OUTPUT ${manpage} ${manpage_gz}
    COMMAND ${manpage_version}
    COMMAND ${NATJOIN_GZIP} -9nkf ${manpage}
    DEPENDS ${NATJOIN_MANPAGE} ${PROJECT_SOURCE_DIR}/cmake/manpage.cmake
    COMMENT "Compressing the manual page"
    VERBATIM)
  add_custom_target(natjoin_manpage ALL DEPENDS ${manpage_gz})
  install(FILES ${manpage_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  add_custom_command(
    OUTPUT ${manpage}
    COMMAND ${manpage_version}
    DEPENDS ${NATJOIN_MANPAGE} ${PROJECT_SOURCE_DIR}/cmake/manpage.cmake
    COMMENT "Putting the version in the manual page"
    VERBATIM)
  add_custom_target(natjoin_manpage ALL DEPENDS ${manpage})
  install(FILES ${manpage} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The examples: each input NAME.txt with its output NAME.out.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        FILES_MATCHING PATTERN "*.txt" PATTERN "*.out")

# The Debian package.
set(NATJOIN_PACKAGE_CONTACT "natjoin authors <natjoin@example.org>"
    CACHE STRING "The Maintainer field of the Debian package, also the contact of its changelog and copyright")

# usr/share/doc/natjoin/copyright, in Debian's machine-readable format: the
# copyright line and the licence text of LICENSE, the text indented by one
# space with its empty lines written " .".
set(natjoin_license ${PROJECT_SOURCE_DIR}/LICENSE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${natjoin_license})
file(READ ${natjoin_license} natjoin_license_text)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" natjoin_copyright "${natjoin_license_text}")
set(natjoin_copyright ${CMAKE_MATCH_1})
string(FIND "${natjoin_license_text}" "Permission is hereby granted" natjoin_license_start)
if(natjoin_copyright STREQUAL "" OR natjoin_license_start LESS 0)
  message(FATAL_ERROR "LICENSE holds no 'Copyright (c) ...' line or no MIT permission text")
endif()
string(SUBSTRING "${natjoin_license_text}" ${natjoin_license_start} -1 natjoin_license_text)
string(STRIP "${natjoin_license_text}" natjoin_license_text)
string(REPLACE "\n\n" "\n.\n" natjoin_license_text "${natjoin_license_text}")
string(REPLACE "\n" "\n " natjoin_license_text " ${natjoin_license_text}")
set(natjoin_debian ${PROJECT_BINARY_DIR}/debian)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/copyright.in ${natjoin_debian}/copyright @ONLY)
install(FILES ${natjoin_debian}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# usr/share/doc/natjoin/changelog.gz: the package's version is its own (no
# Debian revision), so Debian calls it native and wants the changelog under
# that name, gzipped at the highest level and without a time stamp.
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${natjoin_debian}/changelog @ONLY)
if(NATJOIN_GZIP)
  set(changelog_gz ${natjoin_debian}/changelog.gz)
  add_custom_command(
    OUTPUT ${changelog_gz}
    COMMAND ${NATJOIN_GZIP} -9nkf ${natjoin_debian}/changelog
    DEPENDS ${natjoin_debian}/changelog
    COMMENT "Compressing the package's changelog"
    VERBATIM)
  add_custom_target(natjoin_changelog ALL DEPENDS ${changelog_gz})
  install(FILES ${changelog_gz} DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
  install(FILES ${natjoin_debian}/changelog DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME natjoin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${NATJOIN_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "join the tables of a text file on their common attributes")
# The long description, one line of the control file per line here.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "natjoin reads a text file that lists table names and then holds the tables,"
  "each a schema line and comma-separated rows. It joins the listed tables"
  "from left to right on the attribute declarations they share, or takes"
  "their cross product when they share none, and writes a copy of the input"
  "followed by the joined table.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${NATJOIN_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Depends: worked out from the binary by dpkg-shlibdeps (package dpkg-dev)
# when it is there. Without it, the C library at the version built against
# (a binary needs no newer one), and for a sanitizer build the runtimes a
# g++ build links, named by hand.
find_program(NATJOIN_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(NATJOIN_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  execute_process(COMMAND getconf GNU_LIBC_VERSION OUTPUT_VARIABLE natjoin_glibc
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  string(REGEX MATCH "[0-9]+(\\.[0-9]+)+" natjoin_glibc "${natjoin_glibc}")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")
  if(natjoin_glibc)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= ${natjoin_glibc})")
  endif()
  if(NATJOIN_SANITIZE)
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libasan8, libubsan1")
  elseif(NATJOIN_TSAN)
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libtsan2")
  endif()
endif()

include(CPack)
