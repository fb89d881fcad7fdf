# The Windows programs: a manifest (UTF-8 code page, long paths) and version resource, and the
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
target_link_libraries(binrepack PRIVATE shell32 user32)

# The window: a program of the Windows subsystem (no console window of its own), with its icon.
if(TARGET binrepack-gui)
  set(BINREPACK_GUI_ICON ${PROJECT_SOURCE_DIR}/data/windows/binrepack-gui.ico)
  configure_file(${PROJECT_SOURCE_DIR}/data/windows/binrepack-gui.rc.in
                 ${PROJECT_BINARY_DIR}/generated/binrepack-gui.rc @ONLY)
  target_sources(binrepack-gui PRIVATE ${PROJECT_BINARY_DIR}/generated/binrepack-gui.rc)
  set_target_properties(binrepack-gui PROPERTIES WIN32_EXECUTABLE ON)
endif()
# The window's tests run with the programs' code page.
if(TARGET ui_tests)
  configure_file(${PROJECT_SOURCE_DIR}/data/windows/manifest.rc.in
                 ${PROJECT_BINARY_DIR}/generated/manifest.rc @ONLY)
  target_sources(ui_tests PRIVATE ${PROJECT_BINARY_DIR}/generated/manifest.rc)
endif()
