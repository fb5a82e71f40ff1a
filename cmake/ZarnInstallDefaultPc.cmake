# Run by `cmake --install`: a build whose library is not libzarn (the debug
# build's libzarn_d) installs its pkg-config file as zarn.pc too, unless the
# prefix has one already (a release build's, which stays).
# In: ZARN_PC_DIR (relative to the prefix, or absolute), ZARN_PC_FILE,
# ZARN_PC_LIBRARY.
if(ZARN_PC_LIBRARY STREQUAL "zarn")
  return()
endif()
if(NOT IS_ABSOLUTE "${ZARN_PC_DIR}")
  set(ZARN_PC_DIR "${CMAKE_INSTALL_PREFIX}/${ZARN_PC_DIR}")
endif()
if(NOT EXISTS "$ENV{DESTDIR}${ZARN_PC_DIR}/zarn.pc")
  file(INSTALL DESTINATION "${ZARN_PC_DIR}" TYPE FILE RENAME zarn.pc FILES "${ZARN_PC_FILE}")
endif()
