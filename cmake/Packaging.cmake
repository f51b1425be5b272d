# Installing hana-restore, its Debian packages, and the check that the plug-in builds for a real
# platform at link level. Included at the end of the top-level CMakeLists.txt.
include(GNUInstallDirs)

# ---- The plug-in for a real platform --------------------------------------------------------
# Built as a real platform's build makes it, with no platform library: every platform symbol is
# left for the process that loads it. Packaged on its own; the test below reads its open symbols.
add_library(hanarestore_unlinked SHARED ${CMAKE_SOURCE_DIR}/plugin/library.cpp)
target_link_libraries(hanarestore_unlinked PRIVATE coordinator)
# It carries the name the framework opens, so it lies in a folder of its own in the build tree.
set_target_properties(hanarestore_unlinked PROPERTIES
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
  OUTPUT_NAME hanarestore LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib/platform)
target_link_options(hanarestore_unlinked PRIVATE -Wl,--exclude-libs,ALL)
if(HANA_BUILD_TESTS)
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
# Two packages: hana-restore, the host with its sandbox platform and the plug-in built against
# it; and hana-restore-plugin, the plug-in built for a real platform. Without the host there is
# nothing to install.
if(NOT TARGET hana-restore)
  return()
endif()

# The libraries carry versioned names (libhanarestore.so.0 -> libhanarestore.so.0.1.0): the
# host reads the plug-in's version from them. libhanarestore.so is the name that is opened.
set_target_properties(hanarestore hanarestore_unlinked hanasandbox PROPERTIES
  VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})

# The libraries are no one else's to link, so they lie in private folders, out of the loader's
# search path: no ldconfig, no shared library package of their own.
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(HANA_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE})
else()
  set(HANA_LIBDIR lib)
endif()
set(HANA_PRIVATE_LIBDIR ${HANA_LIBDIR}/hana-restore)
set(HANA_PLATFORM_PLUGIN_DIR ${HANA_LIBDIR}/hana-restore-plugin)
set(HANA_DATA_DIR ${CMAKE_INSTALL_DATADIR}/hana-restore)
set(HANA_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/hana-restore)
set(HANA_PLATFORM_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/hana-restore-plugin)
# Where the package puts them: what the installed documents name.
set(HANA_PACKAGE_PREFIX /usr)

# The host finds the plug-in and the sandbox library relative to its own folder, in the build
# tree (bin/../lib) as in the installed one (bin/../<private libdir>).
file(RELATIVE_PATH HANA_LIB_FROM_BIN /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${HANA_PRIVATE_LIBDIR})
set_source_files_properties(${CMAKE_SOURCE_DIR}/host/Plugin.cpp
  TARGET_DIRECTORY hanahost
  PROPERTIES COMPILE_DEFINITIONS HANA_LIB_FROM_BIN="${HANA_LIB_FROM_BIN}")
# The demo names the installed copy of the example it was built from.
file(RELATIVE_PATH HANA_DOC_FROM_BIN /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${HANA_DOC_DIR})
set_source_files_properties(${CMAKE_BINARY_DIR}/host/Demo.cpp
  TARGET_DIRECTORY hanahost
  PROPERTIES COMPILE_DEFINITIONS HANA_DOC_FROM_BIN="${HANA_DOC_FROM_BIN}")
set_target_properties(hana-restore PROPERTIES INSTALL_RPATH "$ORIGIN/${HANA_LIB_FROM_BIN}")
set_target_properties(hanarestore PROPERTIES INSTALL_RPATH "$ORIGIN")

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(HANA_LIBRARY_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(TARGETS hana-restore RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
install(TARGETS hanarestore LIBRARY DESTINATION ${HANA_PRIVATE_LIBDIR}
        PERMISSIONS ${HANA_LIBRARY_PERMISSIONS} COMPONENT program)
install(TARGETS hanasandbox LIBRARY DESTINATION ${HANA_PRIVATE_LIBDIR} NAMELINK_SKIP
        PERMISSIONS ${HANA_LIBRARY_PERMISSIONS} COMPONENT program)
install(TARGETS hanarestore_unlinked LIBRARY DESTINATION ${HANA_PLATFORM_PLUGIN_DIR}
        PERMISSIONS ${HANA_LIBRARY_PERMISSIONS} COMPONENT plugin)
install(FILES ${CMAKE_SOURCE_DIR}/docs/scenario.schema.json ${CMAKE_SOURCE_DIR}/docs/report.schema.json
        DESTINATION ${HANA_DATA_DIR} COMPONENT program)
install(FILES ${CMAKE_SOURCE_DIR}/host/hana-restore.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
        RENAME hana-restore COMPONENT program)

# Installed documents name installed paths, never those of a source checkout; the package check
# (scripts/package.sh) refuses any that does. They are made in the build tree at configure time.
set(HANA_INSTALLED_DOCS ${CMAKE_BINARY_DIR}/installed-docs)
# The documents name the library folders as on amd64; other architectures have theirs.
function(hana_installed_text source output text)
  string(REPLACE "/usr/lib/x86_64-linux-gnu/" "${HANA_PACKAGE_PREFIX}/${HANA_LIBDIR}/" text
         "${text}")
  file(CONFIGURE OUTPUT ${HANA_INSTALLED_DOCS}/${output} CONTENT "${text}" @ONLY)
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
endfunction()

# The man page names the version it describes.
file(READ ${CMAKE_SOURCE_DIR}/docs/hana-restore.1 text)
string(REGEX REPLACE "\"hana-restore [0-9.]+\"" "\"hana-restore ${PROJECT_VERSION}\"" text "${text}")
hana_installed_text(${CMAKE_SOURCE_DIR}/docs/hana-restore.1 man/hana-restore.1 "${text}")

# The package's README, for what is installed, instead of the source tree's. The source README's
# glossary goes with it, so that the installed documents explain the words the output uses.
file(READ ${CMAKE_SOURCE_DIR}/packaging/README.md text)
file(READ ${CMAKE_SOURCE_DIR}/README.md readme)
string(FIND "${readme}" "\n## Glossary\n" glossary_at)
if(glossary_at LESS 0)
  message(FATAL_ERROR "README.md has no \"## Glossary\" section for the installed README")
endif()
string(SUBSTRING "${readme}" ${glossary_at} -1 glossary)
string(SUBSTRING "${glossary}" 1 -1 after_heading)
string(FIND "${after_heading}" "\n## " glossary_end)
if(glossary_end GREATER_EQUAL 0)
  string(SUBSTRING "${glossary}" 0 ${glossary_end} glossary)
endif()
string(APPEND text "${glossary}\n")
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_SOURCE_DIR}/README.md)
hana_installed_text(${CMAKE_SOURCE_DIR}/packaging/README.md doc/README.md "${text}")

# The scenario reference without its notes for developers, naming the installed schema and
# examples.
file(READ ${CMAKE_SOURCE_DIR}/docs/scenario.md text)
string(REGEX REPLACE "<!--[^>]*-->\n\n" "" text "${text}")
string(REGEX REPLACE "\n## Keeping this reference in step\n.*" "" text "${text}")
set(HANA_INSTALLED_SCHEMA ${HANA_PACKAGE_PREFIX}/${HANA_DATA_DIR}/scenario.schema.json)
string(REPLACE "\"../docs/scenario.schema.json\"" "\"${HANA_INSTALLED_SCHEMA}\"" text "${text}")
string(REGEX REPLACE "Name it in the[ \n]+file, relative to the file;" "Name it in the file;" text
       "${text}")
string(REPLACE "[`scenario.schema.json`](scenario.schema.json)" "`${HANA_INSTALLED_SCHEMA}`"
       text "${text}")
string(REPLACE "`examples/" "`${HANA_PACKAGE_PREFIX}/${HANA_DOC_DIR}/examples/" text "${text}")
hana_installed_text(${CMAKE_SOURCE_DIR}/docs/scenario.md doc/scenario.md "${text}")

# The examples name the schema as "../docs/scenario.schema.json", as the source tree has it.
# Installed, they lie in <doc>/examples and name the installed schema by its relative path, so
# editors still find it.
file(RELATIVE_PATH HANA_SCHEMA_FROM_EXAMPLES /prefix/${HANA_DOC_DIR}/examples
     /prefix/${HANA_DATA_DIR}/scenario.schema.json)
file(GLOB HANA_EXAMPLES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/examples/*.json)
set(HANA_INSTALLED_EXAMPLES)
foreach(example ${HANA_EXAMPLES})
  get_filename_component(name ${example} NAME)
  file(READ ${example} text)
  string(REPLACE "\"../docs/scenario.schema.json\"" "\"${HANA_SCHEMA_FROM_EXAMPLES}\"" text
         "${text}")
  hana_installed_text(${example} examples/${name} "${text}")
  list(APPEND HANA_INSTALLED_EXAMPLES ${HANA_INSTALLED_DOCS}/examples/${name})
endforeach()

# Debian wants the man page and the changelog compressed as gzip -9n makes them (no time stamp).
find_program(HANA_GZIP gzip REQUIRED)
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog ${HANA_INSTALLED_DOCS}/changelog/changelog
               COPYONLY)
set(HANA_COMPRESSED)
foreach(file man/hana-restore.1 changelog/changelog)
  add_custom_command(OUTPUT ${HANA_INSTALLED_DOCS}/${file}.gz
                     COMMAND ${HANA_GZIP} -9nkf ${HANA_INSTALLED_DOCS}/${file}
                     DEPENDS ${HANA_INSTALLED_DOCS}/${file} VERBATIM)
  list(APPEND HANA_COMPRESSED ${HANA_INSTALLED_DOCS}/${file}.gz)
endforeach()
add_custom_target(hana_compressed_docs ALL DEPENDS ${HANA_COMPRESSED})

install(FILES ${HANA_INSTALLED_DOCS}/man/hana-restore.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT program)
install(FILES ${HANA_INSTALLED_DOCS}/doc/README.md ${HANA_INSTALLED_DOCS}/doc/scenario.md
        DESTINATION ${HANA_DOC_DIR} COMPONENT program)
install(FILES ${HANA_INSTALLED_EXAMPLES} DESTINATION ${HANA_DOC_DIR}/examples COMPONENT program)
foreach(component program plugin)
  set(dir ${HANA_DOC_DIR})
  if(component STREQUAL plugin)
    set(dir ${HANA_PLATFORM_DOC_DIR})
  endif()
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${HANA_INSTALLED_DOCS}/changelog/changelog.gz
          DESTINATION ${dir} COMPONENT ${component})
endforeach()

# ---- Debian packages (cpack -G DEB) ----------------------------------------------------------
# The maintainer is the one who signed the changelog's latest entry.
file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/changelog HANA_CHANGELOG_TRAILER REGEX "^ -- " LIMIT_COUNT 1)
string(REGEX REPLACE "^ -- (.*>)  .*" "\\1" HANA_PACKAGE_MAINTAINER "${HANA_CHANGELOG_TRAILER}")
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_SOURCE_DIR}/packaging/changelog)
set(CPACK_PACKAGE_NAME hana-restore)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${HANA_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX ${HANA_PACKAGE_PREFIX})
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program plugin)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${HANA_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SOURCE hana-restore)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME hana-restore)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_RECOMMENDS bash-completion)
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION
    "sandbox host for the SAP HANA restore plug-in of a backup framework
hana-restore runs whole restore jobs of an SAP HANA database, single host or
scale-out, from scenario files: streamed restores, snapshot mounts, snapshot
reverts in place and data-only restores of a named backup. It loads the
restore plug-in as the backup framework does and runs it against a sandbox
platform that stands in for the framework, its services and its node
controllers; the data is restored for real into a sandbox folder and every
restored byte is checked afterwards.
.
The package holds the program, the sandbox platform and the plug-in built
against it, the scenario file's JSON Schema, its reference and examples.")
set(CPACK_DEBIAN_PLUGIN_PACKAGE_NAME hana-restore-plugin)
set(CPACK_DEBIAN_PLUGIN_DESCRIPTION
    "SAP HANA restore plug-in for a real backup framework
libhanarestore.so restores an SAP HANA database, single host or scale-out,
for a distributed backup framework that loads it: streamed restores,
snapshot mounts, snapshot reverts in place and data-only restores of a named
backup.
.
This build links no platform library: every platform service it calls is
left for the framework process that loads it. It needs the framework's
platform libraries, which are not packaged here; without them it cannot be
loaded. The framework loads it from
${HANA_PACKAGE_PREFIX}/${HANA_PLATFORM_PLUGIN_DIR}/libhanarestore.so.")
# The runtime packages come from the binaries themselves (dpkg-shlibdeps, of dpkg-dev, which
# the bootstrap installs); without it, the libraries they link are named by hand.
find_program(HANA_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(HANA_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)
else()
  set(CPACK_DEBIAN_PROGRAM_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6, libpugixml1v5")
  set(CPACK_DEBIAN_PLUGIN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
endif()
include(CPack)
