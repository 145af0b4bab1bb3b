# Install rules and the Windows release package.
#
# Two install components, and on Windows one zip of each:
# - development: the component's public headers, its library, a CMake package (hashnet::net),
#   a pkg-config file and the licence; the development kit, hashnet-<version>-win32-dev.zip;
# - program: the executable with the README and the licence, the release zip,
#   hashnet-<version>-win32.zip.
include(CMakePackageConfigHelpers)

set(HASHNET_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/hashnet)

# The target's include directory for installs is set where the target is defined (src/net).
install(TARGETS hashnet_net EXPORT hashnet-targets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT development)
install(FILES ${HASHNET_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/hashnet
        COMPONENT development)
install(EXPORT hashnet-targets NAMESPACE hashnet:: DESTINATION ${HASHNET_CMAKE_DIR}
        COMPONENT development)
configure_package_config_file(cmake/hashnet-config.cmake.in
                              ${PROJECT_BINARY_DIR}/hashnet-config.cmake
                              INSTALL_DESTINATION ${HASHNET_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/hashnet-config-version.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/hashnet-config.cmake
              ${PROJECT_BINARY_DIR}/hashnet-config-version.cmake
        DESTINATION ${HASHNET_CMAKE_DIR} COMPONENT development)
# The pkg-config file finds the prefix from where it lies, so that an install can be moved.
file(RELATIVE_PATH HASHNET_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(cmake/hashnet.pc.in ${PROJECT_BINARY_DIR}/hashnet.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/hashnet.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT development)
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT development)

if(TARGET hashnet)
  if(WIN32)
    set(program_dir .)
    set(doc_dir .)
  else()
    set(program_dir ${CMAKE_INSTALL_BINDIR})
    set(doc_dir ${CMAKE_INSTALL_DOCDIR})
  endif()
  install(TARGETS hashnet RUNTIME DESTINATION ${program_dir} COMPONENT program)
  install(FILES README.md LICENSE DESTINATION ${doc_dir} COMPONENT program)
endif()

# cpack (or `cpack --preset windows` after a mingw build): hashnet-<version>-win32.zip with the
# stripped program, the README and the licence. `cpack --config CPackConfig-dev.cmake` (or
# `cpack --preset windows-dev` / `linux-dev`): the development component as it installs (CMake
# strips programs only, never a library): on Windows the development kit,
# hashnet-<version>-win32-dev.zip; elsewhere a Debian package, hashnet-dev_<version>_<arch>.deb
# (installing under /usr), and an archive of the same files,
# hashnet-<version>-<system>-<processor>-dev.tar.gz.
# Packages are made of the project built on its own; taken in with HASHNET_INSTALL, the component
# installs with its host project and leaves that project's packaging alone.
if(NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()
set(CPACK_PACKAGE_NAME hashnet)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the hashnet authors")
set(CPACK_PACKAGE_CONTACT "the hashnet authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_GENERATOR ZIP)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};hashnet;program;/")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
if(WIN32)
  set(HASHNET_PACKAGE_NAME hashnet-${PROJECT_VERSION}-win32)
  set(HASHNET_DEV_GENERATORS ZIP)
else()
  set(HASHNET_PACKAGE_NAME hashnet-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
  set(HASHNET_DEV_GENERATORS "DEB;TGZ")
endif()
set(CPACK_PACKAGE_FILE_NAME ${HASHNET_PACKAGE_NAME})
include(CPack)
configure_file(cmake/CPackConfig-dev.cmake.in ${PROJECT_BINARY_DIR}/CPackConfig-dev.cmake @ONLY)
