# cmake -DSOURCE_DIR=... -DBUILD_DIR=... -DPREFIX=... -DCONFIG=... -DLIBDIR=...
#       -DLIBRARY_LINK=... -DLIBRARY_SONAME=... -P install-prefix.cmake
# Installs a Zarn build into an empty prefix and checks the layout that
# find_package and pkg-config rely on.
file(REMOVE_RECURSE "${PREFIX}")
set(config_argument)
if(CONFIG)
  set(config_argument --config "${CONFIG}")
endif()
execute_process(
  COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}" ${config_argument}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

# Every public header of the checkout, the typed front end's included.
file(GLOB_RECURSE headers RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/zarn/*.h")
list(TRANSFORM headers PREPEND include/)
foreach(path IN LISTS headers ITEMS
    ${LIBDIR}/cmake/Zarn/ZarnConfig.cmake ${LIBDIR}/cmake/Zarn/ZarnConfigVersion.cmake
    ${LIBDIR}/cmake/Zarn/ZarnTargets.cmake ${LIBDIR}/pkgconfig/zarn.pc)
  if(NOT EXISTS "${PREFIX}/${path}")
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()

# A static library is the archive itself.
set(library "${PREFIX}/${LIBDIR}/${LIBRARY_LINK}")
if(NOT LIBRARY_SONAME)
  if(NOT EXISTS "${library}" OR IS_SYMLINK "${library}")
    message(FATAL_ERROR "not installed as a file: ${LIBDIR}/${LIBRARY_LINK}")
  endif()
  return()
endif()

# The development link points at the SONAME link, which points at the file.
file(READ_SYMLINK "${library}" soname)
if(NOT soname STREQUAL LIBRARY_SONAME)
  message(FATAL_ERROR "${library} points at '${soname}', not ${LIBRARY_SONAME}")
endif()
file(READ_SYMLINK "${PREFIX}/${LIBDIR}/${soname}" real_file)
if(NOT EXISTS "${PREFIX}/${LIBDIR}/${real_file}" OR IS_SYMLINK "${PREFIX}/${LIBDIR}/${real_file}")
  message(FATAL_ERROR "${soname} points at '${real_file}', not at the library file")
endif()
