# Installing hana-restore, its Debian package, and the check that the plug-in builds for a real
# platform at link level. Included at the end of the top-level CMakeLists.txt.
include(GNUInstallDirs)

# ---- The plug-in for a real platform --------------------------------------------------------
# Built as a real platform's build makes it, with no platform library: every platform symbol is
# left for the process that loads it. Not installed; the test below reads its open symbols.
if(HANA_BUILD_TESTS)
  add_library(hanarestore_unlinked SHARED ${CMAKE_SOURCE_DIR}/plugin/library.cpp)
  target_link_libraries(hanarestore_unlinked PRIVATE coordinator)
  set_target_properties(hanarestore_unlinked PROPERTIES
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_options(hanarestore_unlinked PRIVATE -Wl,--exclude-libs,ALL)
  set(HANA_SANITIZER_RUNTIME 0)
  if(HANA_SANITIZE OR HANA_FUZZ)
    set(HANA_SANITIZER_RUNTIME 1)
  endif()
  # The host links the sandbox, so it can load this variant too: the test runs the demo with it.
  set(HANA_LOADING_HOST "")
  if(TARGET hana-restore)
    add_dependencies(hanarestore_unlinked hana-restore)
    set(HANA_LOADING_HOST $<TARGET_FILE:hana-restore>)
  endif()
  add_test(NAME plugin_platform_symbols
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/platform-symbols.sh
                   $<TARGET_FILE:hanarestore_unlinked> ${CMAKE_SOURCE_DIR}/platform
                   "${HANA_LOADING_HOST}" ${HANA_SANITIZER_RUNTIME})
  set_tests_properties(plugin_platform_symbols PROPERTIES TIMEOUT 120)
  # The check itself: a library with stray open symbols is refused, each of them named.
  add_library(platform_symbols_stray SHARED ${CMAKE_SOURCE_DIR}/tests/platform-symbols-stray.cpp)
  add_test(NAME plugin_platform_symbols_names_strays
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/platform-symbols.sh
                   $<TARGET_FILE:platform_symbols_stray> ${CMAKE_SOURCE_DIR}/platform ""
                   ${HANA_SANITIZER_RUNTIME})
  set_tests_properties(plugin_platform_symbols_names_strays PROPERTIES PASS_REGULAR_EXPRESSION
    "FAIL: open symbols neither declared in platform/ nor of the C and C\\+\\+ runtimes:\n  StrayCall\\(int\\)\n  sandbox::World::RequestStop\\(\\)\n")
  # g++ links its sanitizer runtimes as shared libraries, which define the C and C++ functions
  # they intercept: a library built so must still pass as one of the runtimes alone.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_test(NAME plugin_platform_symbols_gnu_sanitizer_runtime
             COMMAND bash -c "set -e; lib=$(mktemp --suffix=.so); trap 'rm -f \"$lib\"' EXIT; \"$0\" -O1 -fPIC -shared -fsanitize=address,undefined -o \"$lib\" \"$1\"; bash \"$2\" \"$lib\" \"$3\" '' 1"
                     ${CMAKE_CXX_COMPILER} ${CMAKE_SOURCE_DIR}/tests/platform-symbols-sanitized.cpp
                     ${CMAKE_SOURCE_DIR}/tests/platform-symbols.sh ${CMAKE_SOURCE_DIR}/platform)
    set_tests_properties(plugin_platform_symbols_gnu_sanitizer_runtime PROPERTIES
                         PASS_REGULAR_EXPRESSION "\nPASS\n" TIMEOUT 120)
  endif()
endif()

# ---- Install ---------------------------------------------------------------------------------
# The package is the host with its plug-in: without the host there is nothing to install.
if(NOT TARGET hana-restore)
  return()
endif()

# The plug-in carries a versioned name (libhanarestore.so.0 -> libhanarestore.so.0.1.0);
# libhanarestore.so is the name the framework and the host open, so it is installed too.
set_target_properties(hanarestore hanasandbox PROPERTIES
  VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})

# The host finds the plug-in and the sandbox library relative to its own folder, in the build
# tree (bin/../lib) as in the installed one (bin/../<libdir>).
file(RELATIVE_PATH HANA_LIB_FROM_BIN ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
set_source_files_properties(${CMAKE_SOURCE_DIR}/host/Plugin.cpp
  TARGET_DIRECTORY hanahost
  PROPERTIES COMPILE_DEFINITIONS HANA_LIB_FROM_BIN="${HANA_LIB_FROM_BIN}")
set_target_properties(hana-restore PROPERTIES INSTALL_RPATH "$ORIGIN/${HANA_LIB_FROM_BIN}")
set_target_properties(hanarestore PROPERTIES INSTALL_RPATH "$ORIGIN")

set(HANA_DATA_DIR ${CMAKE_INSTALL_DATADIR}/hana-restore)
set(HANA_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/hana-restore)

install(TARGETS hana-restore RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS hanarestore LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS hanasandbox LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_SKIP)
install(FILES ${CMAKE_SOURCE_DIR}/docs/scenario.schema.json DESTINATION ${HANA_DATA_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/docs/scenario.md ${CMAKE_SOURCE_DIR}/README.md
        DESTINATION ${HANA_DOC_DIR})
# The man page names the version it describes.
file(READ ${CMAKE_SOURCE_DIR}/docs/hana-restore.1 HANA_MAN_PAGE)
string(REGEX REPLACE "\"hana-restore [0-9.]+\"" "\"hana-restore ${PROJECT_VERSION}\"" HANA_MAN_PAGE
       "${HANA_MAN_PAGE}")
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/installed-docs/hana-restore.1 CONTENT "${HANA_MAN_PAGE}"
     @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/hana-restore.1)
install(FILES ${CMAKE_BINARY_DIR}/installed-docs/hana-restore.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/host/hana-restore.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
        RENAME hana-restore)

# The examples name the schema as "../docs/scenario.schema.json", as the source tree has it.
# Installed, they lie in <doc>/examples and name the installed schema by its relative path, so
# editors still find it.
file(RELATIVE_PATH HANA_SCHEMA_FROM_EXAMPLES ${CMAKE_INSTALL_FULL_DATAROOTDIR}/doc/hana-restore/examples
     ${CMAKE_INSTALL_FULL_DATADIR}/hana-restore/scenario.schema.json)
file(GLOB HANA_EXAMPLES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/examples/*.json)
set(HANA_INSTALLED_EXAMPLES)
foreach(example ${HANA_EXAMPLES})
  get_filename_component(name ${example} NAME)
  file(READ ${example} text)
  string(REPLACE "\"../docs/scenario.schema.json\"" "\"${HANA_SCHEMA_FROM_EXAMPLES}\"" text
         "${text}")
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/installed-examples/${name} CONTENT "${text}" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${example})
  list(APPEND HANA_INSTALLED_EXAMPLES ${CMAKE_BINARY_DIR}/installed-examples/${name})
endforeach()
install(FILES ${HANA_INSTALLED_EXAMPLES} DESTINATION ${HANA_DOC_DIR}/examples)

# ---- Debian package (cpack -G DEB) -----------------------------------------------------------
set(HANA_PACKAGE_MAINTAINER "hana-restore developers <hana-restore@localhost>" CACHE STRING
    "Maintainer named in the Debian package")
set(CPACK_PACKAGE_NAME hana-restore)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "SAP HANA restore plug-in for a distributed backup framework, with a sandbox host")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${HANA_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "SAP HANA restore plug-in for a distributed backup framework, with a sandbox host
 libhanarestore.so restores an SAP HANA database, single host or scale-out, for a
 distributed backup framework: streamed restores, snapshot mounts, snapshot reverts in
 place and data-only restores of a named backup.
 .
 hana-restore loads the plug-in as the framework does and runs whole restore jobs from
 scenario files against a sandbox platform, checking every restored byte.")
# The runtime packages come from the binaries themselves (dpkg-shlibdeps, of dpkg-dev, which
# the bootstrap installs); without it, the libraries they link are named by hand.
find_program(HANA_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(HANA_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6, libpugixml1v5")
endif()
include(CPack)
