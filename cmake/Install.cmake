# What `cmake --install` puts where, the manual page, and the Debian packages made by CPack.
#
# Two components: `cli` (the binrepack program and its manual) and `gui` (the window, its
# desktop entry, icon and manual), packaged as binrepack and binrepack-gui, so that a
# command-line user does not pull Qt.
include(GNUInstallDirs)

install(TARGETS binrepack RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT cli)

# The manual page, written from the program's own --help output at build time (the program
# must run on the build machine, so a cross build has none).
if(NOT CMAKE_CROSSCOMPILING)
  set(binrepack_manual ${PROJECT_BINARY_DIR}/man/binrepack.1)
  set(manual_sources ${PROJECT_SOURCE_DIR}/cmake/ManPage.cmake
                     ${PROJECT_SOURCE_DIR}/cmake/HelpText.cmake
                     ${PROJECT_SOURCE_DIR}/data/binrepack.1.sections)
  add_custom_command(
    OUTPUT ${binrepack_manual}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${CMAKE_COMMAND} -DEXE=$<TARGET_FILE:binrepack>
            -DSECTIONS=${PROJECT_SOURCE_DIR}/data/binrepack.1.sections
            -DVERSION=${PROJECT_VERSION} -DOUTPUT=${binrepack_manual}
            -P ${PROJECT_SOURCE_DIR}/cmake/ManPage.cmake
    DEPENDS binrepack ${manual_sources}
    COMMENT "Writing the manual page from binrepack --help"
    VERBATIM)
  add_custom_target(binrepack_manual ALL DEPENDS ${binrepack_manual})
  install(FILES ${binrepack_manual} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT cli)
  if(BINREPACK_TESTS)
    add_test(NAME manual_page_covers_help
             COMMAND ${CMAKE_COMMAND} -DEXE=$<TARGET_FILE:binrepack> -DPAGE=${binrepack_manual}
                     -P ${PROJECT_SOURCE_DIR}/cmake/CheckManPage.cmake)
  endif()
endif()

if(TARGET binrepack-gui)
  install(TARGETS binrepack-gui RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT gui)
  install(FILES ${PROJECT_SOURCE_DIR}/data/binrepack-gui.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT gui)
  install(FILES ${PROJECT_SOURCE_DIR}/data/binrepack.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT gui)
  install(FILES ${PROJECT_SOURCE_DIR}/data/binrepack-gui.1
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT gui)
  if(BINREPACK_TESTS)
    find_program(DESKTOP_FILE_VALIDATE desktop-file-validate)
    if(DESKTOP_FILE_VALIDATE)
      add_test(NAME desktop_entry_is_valid
               COMMAND ${DESKTOP_FILE_VALIDATE} ${PROJECT_SOURCE_DIR}/data/binrepack-gui.desktop)
    endif()
  endif()
endif()

# Debian packages: cpack in the build folder (scripts/package.sh does it all).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME binrepack)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "binrepack")
set(CPACK_PACKAGE_CONTACT "binrepack developers <binrepack@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "unpack and repack a PlayStation game's BIN archive")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL cli)
if(TARGET binrepack-gui)
  list(APPEND CPACK_COMPONENTS_ALL gui)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Dependencies as dpkg-shlibdeps finds them from the libraries each program links.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_CLI_PACKAGE_NAME binrepack)
set(CPACK_DEBIAN_GUI_PACKAGE_NAME binrepack-gui)
set(CPACK_COMPONENT_CLI_DESCRIPTION
    "unpack and repack a PlayStation game's BIN archive (command line)
 binrepack unpacks the data archive of a PlayStation game into a folder of
 numbered entry files (most are TIM textures) with a file list, and packs the
 edited folder back into the archive, exactly and without ever leaving a
 damaged archive behind. Its own raw-deflate codec compresses the entries.
 .
 This package holds the command-line program and its manual page.")
set(CPACK_COMPONENT_GUI_DESCRIPTION
    "unpack and repack a PlayStation game's BIN archive (window)
 binrepack unpacks the data archive of a PlayStation game into a folder of
 numbered entry files (most are TIM textures) with a file list, and packs the
 edited folder back into the archive, exactly and without ever leaving a
 damaged archive behind.
 .
 This package holds the window, binrepack-gui, with its menu entry.")
include(CPack)
