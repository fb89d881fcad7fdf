# Checks that clang-format, with the .clang-format at the root of the tree, would change no C++
# file of src/ (its folders included).
#
#   cmake -DSOURCE_DIR=src -P cmake/check_format.cmake
#     fails, listing every file that clang-format would change, and how to format them.
#   cmake -DSOURCE_DIR=src -DFIX=ON -P cmake/check_format.cmake
#     formats those files in place.
#   cmake -DSELF_TEST=<scratch dir> -P cmake/check_format.cmake
#     checks a small tree with one file that keeps the style and one that does not, and fails
#     unless the check finds exactly the second.
# CLANG_FORMAT may name the program (default: clang-format on PATH); STYLE_FILE the style (default:
# the .clang-format beside this folder). Versions of clang-format may format a few things
# differently: the tree keeps to the one of the build machine's packages (scripts/common.sh).
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED CLANG_FORMAT)
  find_program(CLANG_FORMAT clang-format)
endif()
if(NOT CLANG_FORMAT)
  message(FATAL_ERROR "clang-format not found: install it (scripts/common.sh lists it) or give -DCLANG_FORMAT=<program>")
endif()
if(NOT DEFINED STYLE_FILE)
  get_filename_component(STYLE_FILE "${CMAKE_CURRENT_LIST_DIR}/../.clang-format" ABSOLUTE)
endif()
if(NOT EXISTS "${STYLE_FILE}")
  message(FATAL_ERROR "no style file at ${STYLE_FILE}")
endif()

# Sets `out` to the files under `dir` (relative to it) that clang-format would change.
function(binrepack_check_format dir out)
  get_filename_component(dir "${dir}" ABSOLUTE)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${dir} ${dir}/*.h ${dir}/*.hpp
       ${dir}/*.cpp ${dir}/*.cc)
  list(SORT files)
  set(drifting "")
  foreach(file IN LISTS files)
    execute_process(COMMAND ${CLANG_FORMAT} --style=file:${STYLE_FILE} --dry-run --Werror
                            --ferror-limit=1 ${file}
                    WORKING_DIRECTORY ${dir} RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
    if(NOT result EQUAL 0)
      list(APPEND drifting ${file})
    endif()
  endforeach()
  set(${out} "${drifting}" PARENT_SCOPE)
endfunction()

if(DEFINED SELF_TEST)
  file(REMOVE_RECURSE ${SELF_TEST})
  file(WRITE ${SELF_TEST}/io/fine.h "#pragma once\n\nnamespace binrepack {\n\nint Fine(int value);\n\n}  // namespace binrepack\n")
  file(WRITE ${SELF_TEST}/deflate/common/drifting.cpp "int Drifting( int value ){return value+1;}\n")
  binrepack_check_format(${SELF_TEST} found)
  file(REMOVE_RECURSE ${SELF_TEST})
  if(NOT found STREQUAL "deflate/common/drifting.cpp")
    message(FATAL_ERROR "the format check found '${found}' where only deflate/common/drifting.cpp drifts")
  endif()
  message(STATUS "format check: the drifting file found, the fine one passed")
elseif(DEFINED SOURCE_DIR)
  binrepack_check_format(${SOURCE_DIR} found)
  if(found AND FIX)
    foreach(file IN LISTS found)
      execute_process(COMMAND ${CLANG_FORMAT} --style=file:${STYLE_FILE} -i ${file}
                      WORKING_DIRECTORY ${SOURCE_DIR} COMMAND_ERROR_IS_FATAL ANY)
      message(STATUS "formatted ${file}")
    endforeach()
  elseif(found)
    list(JOIN found "\n  " text)
    message(FATAL_ERROR "files that clang-format would change (${CLANG_FORMAT}):\n  ${text}\n"
                        "format them with: cmake -DSOURCE_DIR=src -DFIX=ON -P cmake/check_format.cmake")
  else()
    message(STATUS "every C++ file of ${SOURCE_DIR} keeps the style")
  endif()
else()
  message(FATAL_ERROR "give -DSOURCE_DIR=<dir> or -DSELF_TEST=<scratch dir>")
endif()
