# The manual page, the examples, the install rules and the Debian package.
# Included from tests/CMakeLists.txt; every check runs in a scratch folder of
# its own and leaves nothing in the source or build tree but what cmake
# --install writes there (install_manifest.txt).

set(natjoin_source ${PROJECT_SOURCE_DIR})
set(natjoin_tests ${CMAKE_CURRENT_SOURCE_DIR})

# The page renders without a warning from man or groff (skipped without man:
# apt-get install man-db).
add_test(NAME packaging.manpage
         COMMAND bash ${natjoin_tests}/packaging_man.sh ${natjoin_source}/man/natjoin.1)
set_tests_properties(packaging.manpage PROPERTIES SKIP_RETURN_CODE 77)

# --version, the built manual page's header and the package's changelog
# give project()'s version.
add_test(NAME packaging.version
         COMMAND bash ${natjoin_tests}/packaging_version.sh $<TARGET_FILE:natjoin> ${PROJECT_VERSION}
                 ${PROJECT_BINARY_DIR}/man/natjoin.1 ${PROJECT_BINARY_DIR}/debian/changelog)

# The messages of DIAGNOSTICS are the ones the tool writes.
add_test(NAME packaging.diagnostics
         COMMAND bash ${natjoin_tests}/packaging_messages.sh $<TARGET_FILE:natjoin>
                 ${natjoin_source}/man/natjoin.1)

# Every example input NAME.txt, joined by the built binary, gives NAME.out.
file(GLOB natjoin_examples CONFIGURE_DEPENDS ${natjoin_source}/examples/*.txt)
foreach(example ${natjoin_examples})
  get_filename_component(name ${example} NAME_WE)
  add_test(NAME packaging.example.${name}
           COMMAND bash ${natjoin_tests}/packaging_example.sh $<TARGET_FILE:natjoin> ${example})
endforeach()

# The install rules of cmake/install.cmake, and the package they make. All
# three run the install of this build tree, so they take turns.
add_test(NAME packaging.install
         COMMAND bash ${natjoin_tests}/packaging_install.sh ${CMAKE_COMMAND}
                 ${PROJECT_BINARY_DIR} ${natjoin_source})
add_test(NAME packaging.deb
         COMMAND bash ${natjoin_tests}/packaging_deb.sh ${CMAKE_CPACK_COMMAND}
                 ${PROJECT_BINARY_DIR} ${natjoin_source} ${PROJECT_VERSION})
# lintian finds no error in the package (skipped without lintian: apt-get
# install lintian).
add_test(NAME packaging.lintian
         COMMAND bash ${natjoin_tests}/packaging_lintian.sh ${CMAKE_CPACK_COMMAND} ${PROJECT_BINARY_DIR})
set_tests_properties(packaging.install packaging.deb packaging.lintian PROPERTIES
                     SKIP_RETURN_CODE 77 RESOURCE_LOCK natjoin_install)

# The README's first command, in a copy of the source tree with GoogleTest
# hidden: it builds and runs the tool, says once that the unit tests are off
# and writes nothing outside build/ (skipped without git). It builds a tree
# of its own, the same for every configuration, so only the plain one runs it.
if(NOT natjoin_sanitized)
  add_test(NAME packaging.firstbuild COMMAND bash ${natjoin_tests}/firstbuild.sh ${natjoin_source})
  set_tests_properties(packaging.firstbuild PROPERTIES SKIP_RETURN_CODE 77)
endif()
