# The Windows program: a manifest (UTF-8 code page, long paths) and version resource, and the
# system library that reads the wide command line.
if(NOT WIN32)
  return()
endif()
set(BINREPACK_RC_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
set(BINREPACK_RC_COMMAS ${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0)
set(BINREPACK_MANIFEST ${PROJECT_BINARY_DIR}/generated/binrepack.manifest)
configure_file(${PROJECT_SOURCE_DIR}/data/windows/binrepack.manifest ${BINREPACK_MANIFEST} @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/data/windows/binrepack.rc.in
               ${PROJECT_BINARY_DIR}/generated/binrepack.rc @ONLY)
if(MINGW)
  enable_language(RC)
endif()
target_sources(binrepack PRIVATE ${PROJECT_BINARY_DIR}/generated/binrepack.rc)
target_link_libraries(binrepack PRIVATE shell32)
