# Install rules, the build tree's CMake package and the packages.
#
# Two install components, and on Windows one zip of each:
# - development: the component's public headers, its library, a CMake package (hashnet::net),
#   a pkg-config file and the licence; the development kit, hashnet-<version>-win32-dev.zip;
# - program: the executable with the README, its docs/ pages and the licence, the release zip,
#   hashnet-<version>-win32.zip.
# The Linux packages hold the development files in the layout of /usr (linux_package below).
include(CMakePackageConfigHelpers)

# What the development files hold, for the pkg-config file and the Debian package: the project
# also has a program, but they carry the component alone.
set(HASHNET_COMPONENT_DESCRIPTION
    "A fully connected feed-forward neural-network component whose results are exact to the bit")
# On 32-bit x86 a caller's own arithmetic needs SSE2 (src/net/CMakeLists.txt, where the CMake
# package's target carries the same flags); pkg-config users get them in Cflags.
if(HASHNET_X86_32)
  set(HASHNET_PC_CFLAGS " -msse2 -mfpmath=sse")
else()
  set(HASHNET_PC_CFLAGS "")
endif()
write_basic_package_version_file(${PROJECT_BINARY_DIR}/hashnet-config-version.cmake
                                 COMPATIBILITY SameMajorVersion)

# hashnet_install_development(COMPONENT LIBDIR EXPORT_SET [EXCLUDE_FROM_ALL]): rules that install
# the development files under LIBDIR as COMPONENT. An install that asks for stripping (`cmake
# --install --strip`, and cpack, which strips programs and shared libraries only) also takes the
# debug information out of the static library.
function(hashnet_install_development component libdir export_set)
  set(cmake_dir ${libdir}/cmake/hashnet)
  set(stage ${PROJECT_BINARY_DIR}/CMakeFiles/hashnet-${component})
  install(TARGETS hashnet_net EXPORT ${export_set}
          ARCHIVE DESTINATION ${libdir} COMPONENT ${component} ${ARGN}
          LIBRARY DESTINATION ${libdir} COMPONENT ${component} ${ARGN}
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component} ${ARGN})
  get_target_property(type hashnet_net TYPE)
  if(type STREQUAL "STATIC_LIBRARY")
    install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug
                          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${libdir}/$<TARGET_FILE_NAME:hashnet_net>\"
                  COMMAND_ERROR_IS_FATAL ANY)
endif()" COMPONENT ${component} ${ARGN})
  endif()
  install(FILES ${HASHNET_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/hashnet
          COMPONENT ${component} ${ARGN})
  install(EXPORT ${export_set} NAMESPACE hashnet:: FILE hashnet-targets.cmake
          DESTINATION ${cmake_dir} COMPONENT ${component} ${ARGN})
  configure_package_config_file(cmake/hashnet-config.cmake.in ${stage}/hashnet-config.cmake
                                INSTALL_DESTINATION ${cmake_dir})
  install(FILES ${stage}/hashnet-config.cmake ${PROJECT_BINARY_DIR}/hashnet-config-version.cmake
          DESTINATION ${cmake_dir} COMPONENT ${component} ${ARGN})
  # The pkg-config file finds the prefix from where it lies, so that an install can be moved.
  file(RELATIVE_PATH HASHNET_PC_TO_PREFIX /prefix/${libdir}/pkgconfig /prefix)
  set(HASHNET_PC_LIBDIR ${libdir})
  configure_file(cmake/hashnet.pc.in ${stage}/hashnet.pc @ONLY)
  install(FILES ${stage}/hashnet.pc DESTINATION ${libdir}/pkgconfig COMPONENT ${component} ${ARGN})
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT ${component} ${ARGN})
endfunction()

# The target's include directory for installs is set where the target is defined (src/net).
hashnet_install_development(development ${CMAKE_INSTALL_LIBDIR} hashnet-targets)

# The same files for the Linux packages, which install under /usr: the Debian package, and the
# archive of the same files. GNUInstallDirs gives the multiarch folder (lib/x86_64-linux-gnu)
# only where the prefix is /usr when the tree is configured; for any other prefix the packages
# take a component of their own with the folder that /usr has, which a plain install leaves out.
# Only for the project built on its own, which alone makes packages: a host project that exports
# targets of its own linking hashnet::net needs hashnet::net in one export set.
set(HASHNET_LINUX_PACKAGE_COMPONENT development)
if(PROJECT_IS_TOP_LEVEL AND NOT WIN32 AND CMAKE_LIBRARY_ARCHITECTURE
   AND NOT CMAKE_INSTALL_LIBDIR STREQUAL "lib/${CMAKE_LIBRARY_ARCHITECTURE}")
  set(HASHNET_LINUX_PACKAGE_COMPONENT linux_package)
  hashnet_install_development(linux_package lib/${CMAKE_LIBRARY_ARCHITECTURE}
                              hashnet-linux-package-targets EXCLUDE_FROM_ALL)
endif()

# The build tree as a package too: find_package(hashnet) with hashnet_DIR=<build tree> takes the
# library where it was built, with the headers of the checkout.
export(EXPORT hashnet-targets NAMESPACE hashnet:: FILE ${PROJECT_BINARY_DIR}/hashnet-targets.cmake)
configure_package_config_file(cmake/hashnet-config.cmake.in ${PROJECT_BINARY_DIR}/hashnet-config.cmake
                              INSTALL_DESTINATION ${PROJECT_BINARY_DIR}
                              INSTALL_PREFIX ${PROJECT_BINARY_DIR})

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
  # The pages README links to, so that its links hold in the unpacked zip too.
  install(DIRECTORY docs/ DESTINATION ${doc_dir}/docs COMPONENT program FILES_MATCHING PATTERN "*.md")
endif()

# cpack (or `cpack --preset windows` after a mingw build): hashnet-<version>-win32.zip with the
# stripped program, the README with its docs/ pages and the licence. `cpack --config CPackConfig-dev.cmake` (or
# `cpack --preset windows-dev` / `linux-dev`): the development files as they install, the
# library stripped of its debug information: on Windows the development kit,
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
# The Debian package's Maintainer field needs an address; the project has no mailing address of
# its own, so the default is a placeholder in the reserved .invalid domain, which a packager
# replaces with their own (-DHASHNET_PACKAGE_MAINTAINER="Name <address>").
set(HASHNET_PACKAGE_MAINTAINER "hashnet authors <hashnet@maintainers.invalid>" CACHE STRING
    "Maintainer of the Linux packages: a name and an e-mail address")
set(CPACK_PACKAGE_CONTACT "${HASHNET_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${HASHNET_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_GENERATOR ZIP)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};hashnet;program;/")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
if(WIN32)
  set(HASHNET_PACKAGE_NAME hashnet-${PROJECT_VERSION}-win32)
  set(HASHNET_DEV_GENERATORS ZIP)
  set(HASHNET_DEV_PACKAGE_COMPONENT development)
else()
  set(HASHNET_PACKAGE_NAME hashnet-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
  set(HASHNET_DEV_GENERATORS "DEB;TGZ")
  set(HASHNET_DEV_PACKAGE_COMPONENT ${HASHNET_LINUX_PACKAGE_COMPONENT})
endif()
set(CPACK_PACKAGE_FILE_NAME ${HASHNET_PACKAGE_NAME})
include(CPack)
configure_file(cmake/CPackConfig-dev.cmake.in ${PROJECT_BINARY_DIR}/CPackConfig-dev.cmake @ONLY)
