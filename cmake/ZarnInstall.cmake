# Install rules and package files: headers under include/zarn/, the library
# with its SONAME links, a CMake package (ZarnConfig.cmake, its version file
# and the exported Zarn::zarn target) and zarn.pc for pkg-config.
#
# Included from the top-level CMakeLists.txt after the zarn target exists.
# The version comes from project() alone.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# On by default even as a subproject: libzarn is shared, so a parent that
# installs a program linked to it needs the library installed beside it, and a
# parent that exports its own targets needs Zarn::zarn in an export set.
option(ZARN_INSTALL "Generate Zarn's install rules" ON)
if(NOT ZARN_INSTALL)
  return()
endif()

set(ZARN_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/Zarn"
  CACHE STRING "Where ZarnConfig.cmake is installed, relative to the prefix")
mark_as_advanced(ZARN_INSTALL_CMAKEDIR)

install(TARGETS zarn
  EXPORT ZarnTargets
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
    COMPONENT Zarn_Runtime
    NAMELINK_COMPONENT Zarn_Development
  ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT Zarn_Development
  RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT Zarn_Runtime)

# The directory is read at install time, so every header present then is
# installed, the typed front end's zarn/typed/*.h included, without a
# re-configure when one is added.
install(DIRECTORY "${PROJECT_SOURCE_DIR}/zarn/"
  DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/zarn"
  COMPONENT Zarn_Development
  FILES_MATCHING PATTERN "*.h")

# One ZarnTargets.cmake, plus one ZarnTargets-<config>.cmake per installed
# configuration: a Release and a Debug build installed into one prefix give
# Zarn::zarn both libzarn.so and libzarn_d.so.
install(EXPORT ZarnTargets
  NAMESPACE Zarn::
  DESTINATION "${ZARN_INSTALL_CMAKEDIR}"
  COMPONENT Zarn_Development)

configure_package_config_file(
  "${CMAKE_CURRENT_LIST_DIR}/ZarnConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/ZarnConfig.cmake"
  INSTALL_DESTINATION "${ZARN_INSTALL_CMAKEDIR}")
write_basic_package_version_file(
  "${PROJECT_BINARY_DIR}/ZarnConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES
    "${PROJECT_BINARY_DIR}/ZarnConfig.cmake"
    "${PROJECT_BINARY_DIR}/ZarnConfigVersion.cmake"
  DESTINATION "${ZARN_INSTALL_CMAKEDIR}"
  COMPONENT Zarn_Development)

# zarn.pc locates the prefix from its own directory, so it stays right after
# `cmake --install --prefix` or a move of the tree. Paths given absolute are
# kept as they are.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(ZARN_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH ZARN_PC_UP "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
  string(REGEX REPLACE "/$" "" ZARN_PC_UP "${ZARN_PC_UP}")
  set(ZARN_PC_PREFIX "\${pcfiledir}/${ZARN_PC_UP}")
endif()
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
    set(ZARN_PC_${kind} "${CMAKE_INSTALL_${kind}}")
  else()
    set(ZARN_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()

# The library's name differs per configuration (zarn, zarn_d), so the file is
# generated for each: zarn.pc names libzarn, zarn_d.pc libzarn_d. A debug
# install also provides zarn.pc while the prefix has none, so that
# `pkg-config zarn` works with a debug build alone; it never replaces the
# release build's file.
# A static library has no dependencies to add under Libs.private, so
# `pkg-config --static zarn` gives the same flags; its headers need
# ZARN_STATIC, as the CMake target sets it.
set(ZARN_PC_CFLAGS)
if(ZARN_LIBRARY_TYPE STREQUAL "STATIC")
  set(ZARN_PC_CFLAGS " -DZARN_STATIC")
endif()
configure_file("${CMAKE_CURRENT_LIST_DIR}/zarn.pc.in" "${PROJECT_BINARY_DIR}/zarn.pc.in" @ONLY)
set(ZARN_PC_FILE "${PROJECT_BINARY_DIR}/pkgconfig/$<CONFIG>/$<TARGET_FILE_BASE_NAME:zarn>.pc")
file(GENERATE OUTPUT "${ZARN_PC_FILE}" INPUT "${PROJECT_BINARY_DIR}/zarn.pc.in")
install(FILES "${ZARN_PC_FILE}"
  DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig"
  COMPONENT Zarn_Development)
install(CODE "
  set(ZARN_PC_DIR [[${CMAKE_INSTALL_LIBDIR}/pkgconfig]])
  set(ZARN_PC_FILE [[${ZARN_PC_FILE}]])
  set(ZARN_PC_LIBRARY [[$<TARGET_FILE_BASE_NAME:zarn>]])
  include([[${CMAKE_CURRENT_LIST_DIR}/ZarnInstallDefaultPc.cmake]])"
  COMPONENT Zarn_Development)
