# What `cmake --install` puts where, the manual page, and the Debian packages made by CPack.
#
# Two components: `cli` (the binrepack program and its manual) and `gui` (the window, its
# desktop entry, icon and manual), packaged as binrepack and binrepack-gui, so that a
# command-line user does not pull Qt.
include(GNUInstallDirs)

install(TARGETS binrepack RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT cli)
# The shell completion for bash, where bash-completion looks for a command's own file.
install(FILES ${PROJECT_SOURCE_DIR}/data/binrepack.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME binrepack
        COMPONENT cli)

# Who answers for the Debian packages (their Maintainer field and changelog trailer).
set(BINREPACK_MAINTAINER "binrepack developers <maintainers@binrepack.invalid>"
    CACHE STRING "Maintainer of the Debian packages: Name <address>")

# Manual pages and the changelog are installed compressed, as Debian keeps them: gzip -9n (no
# name or time stored, so the same input gives the same bytes).
find_program(BINREPACK_GZIP gzip REQUIRED)
function(binrepack_gzip input output)
  add_custom_command(OUTPUT ${output}
                     COMMAND ${BINREPACK_GZIP} -9nc ${input} > ${output}
                     DEPENDS ${input}
                     COMMENT "Compressing ${output}")
endfunction()

# The packages' changelog, written from CHANGELOG.md in Debian's format, and the copyright
# file; each package carries both in its share/doc folder.
set(binrepack_changelog ${PROJECT_BINARY_DIR}/doc/changelog)
add_custom_command(
  OUTPUT ${binrepack_changelog}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${PROJECT_SOURCE_DIR}/CHANGELOG.md -DOUTPUT=${binrepack_changelog}
          -DPACKAGE=binrepack "-DMAINTAINER=${BINREPACK_MAINTAINER}"
          -P ${PROJECT_SOURCE_DIR}/cmake/DebianChangelog.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/cmake/DebianChangelog.cmake
  COMMENT "Writing the packages' changelog from CHANGELOG.md"
  VERBATIM)
binrepack_gzip(${binrepack_changelog} ${binrepack_changelog}.gz)
add_custom_target(binrepack_changelog ALL DEPENDS ${binrepack_changelog}.gz)
if(BINREPACK_TESTS)
  find_program(DPKG_PARSECHANGELOG dpkg-parsechangelog)
  if(DPKG_PARSECHANGELOG)
    # dpkg reads the whole changelog (every entry) without a warning.
    add_test(NAME debian_changelog_parses
             COMMAND ${CMAKE_COMMAND} -DPARSER=${DPKG_PARSECHANGELOG} -DCHANGELOG=${binrepack_changelog}
                     -DMARKDOWN=${PROJECT_SOURCE_DIR}/CHANGELOG.md -DVERSION=${PROJECT_VERSION}
                     -P ${PROJECT_SOURCE_DIR}/cmake/CheckDebianChangelog.cmake)
  endif()
endif()
install(FILES ${binrepack_changelog}.gz ${PROJECT_SOURCE_DIR}/data/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/binrepack COMPONENT cli)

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
  binrepack_gzip(${binrepack_manual} ${binrepack_manual}.gz)
  add_custom_target(binrepack_manual ALL DEPENDS ${binrepack_manual} ${binrepack_manual}.gz)
  install(FILES ${binrepack_manual}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT cli)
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
  set(binrepack_gui_manual ${PROJECT_BINARY_DIR}/man/binrepack-gui.1.gz)
  binrepack_gzip(${PROJECT_SOURCE_DIR}/data/binrepack-gui.1 ${binrepack_gui_manual})
  add_custom_target(binrepack_gui_manual ALL DEPENDS ${binrepack_gui_manual})
  install(FILES ${binrepack_gui_manual} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT gui)
  install(FILES ${binrepack_changelog}.gz ${PROJECT_SOURCE_DIR}/data/copyright
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/binrepack-gui COMPONENT gui)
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
set(CPACK_PACKAGE_CONTACT "${BINREPACK_MAINTAINER}")
# Each package's description: its first line is the package's summary, the rest its long text,
# whose lines CPack indents by one space (a line that began with a space would show verbatim).
# No common summary is set, since CPack would put it before each package's own.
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

This package holds the command-line program and its manual page.")
set(CPACK_COMPONENT_GUI_DESCRIPTION
    "unpack and repack a PlayStation game's BIN archive (window)
binrepack-gui unpacks the data archive of a PlayStation game into a folder of
numbered entry files with a file list and packs the edited folder back, from a
window. Its entries window lists what the archive holds, shows TIM textures
and exchanges them with PNG files.

This package holds the window, binrepack-gui, with its menu entry.")
include(CPack)
