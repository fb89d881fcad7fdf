# The command-line parser for a Windows cross build. It is header-only and the same for every
# target, so the build machine's copy serves, but through a folder of its own: adding the
# build machine's /usr/include would bring in its C library's headers.
if(TARGET CLI11::CLI11)
  return()
endif()
find_path(BINREPACK_HOST_CLI11 CLI/CLI.hpp PATHS /usr/include /usr/local/include
          NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT BINREPACK_HOST_CLI11)
  set(CLI11_FOUND FALSE)
  set(CLI11_NOT_FOUND_MESSAGE "CLI/CLI.hpp not found (Debian: libcli11-dev)")
  return()
endif()
set(binrepack_cli11_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${binrepack_cli11_headers})
if(NOT EXISTS ${binrepack_cli11_headers}/CLI)
  file(CREATE_LINK ${BINREPACK_HOST_CLI11}/CLI ${binrepack_cli11_headers}/CLI SYMBOLIC)
endif()
add_library(CLI11::CLI11 INTERFACE IMPORTED)
set_target_properties(CLI11::CLI11 PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${binrepack_cli11_headers})
set(CLI11_FOUND TRUE)
