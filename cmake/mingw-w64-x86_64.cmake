# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (the POSIX thread model, so that
# std::thread and std::mutex exist). The programs are linked statically: one .exe that needs
# no DLL beside it, only those of Windows itself.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(BINREPACK_MINGW_TRIPLET x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${BINREPACK_MINGW_TRIPLET}-gcc-posix ${BINREPACK_MINGW_TRIPLET}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${BINREPACK_MINGW_TRIPLET}-g++-posix ${BINREPACK_MINGW_TRIPLET}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${BINREPACK_MINGW_TRIPLET}-windres REQUIRED)

# Libraries and headers of the target only, programs from the build machine; the header-only
# command-line parser comes from the build machine through windows/CLI11Config.cmake.
set(CMAKE_FIND_ROOT_PATH /usr/${BINREPACK_MINGW_TRIPLET})
# Libraries built from their sources for this target by scripts/windows-build.sh.
get_filename_component(BINREPACK_WINDOWS_DEPS ${CMAKE_CURRENT_LIST_DIR}/../build/windows-deps/prefix ABSOLUTE)
if(EXISTS ${BINREPACK_WINDOWS_DEPS})
  list(APPEND CMAKE_FIND_ROOT_PATH ${BINREPACK_WINDOWS_DEPS})
endif()
# Qt for the target, built by scripts/windows-build.sh outside the clone (-DBINREPACK_WINDOWS_QT=
# its folder), with the build machine's Qt tools (moc, rcc, uic).
if(BINREPACK_WINDOWS_QT)
  list(APPEND CMAKE_FIND_ROOT_PATH ${BINREPACK_WINDOWS_QT})
  set(QT_HOST_PATH /usr CACHE PATH "The build machine's Qt, whose tools the build runs")
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "Its CMake files")
endif()
# pkg-config reads the target's .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} "${BINREPACK_WINDOWS_DEPS}/lib/pkgconfig:/usr/${BINREPACK_MINGW_TRIPLET}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
# Static libraries only, so that the program needs no DLL beside it.
set(ZLIB_USE_STATIC_LIBS ON)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CLI11_DIR ${CMAKE_CURRENT_LIST_DIR}/windows CACHE PATH "CLI11 for the Windows build")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")
# Wine runs the programs built here, for try-runs and tests.
find_program(BINREPACK_WINE NAMES wine64 wine)
if(BINREPACK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${BINREPACK_WINE})
endif()
