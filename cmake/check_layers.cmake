# Checks the layer rules of src/ (written out in src/README.md): each file of src/<layer>/ may
# include only its own layer's headers and those of the layers it stands on, and reaches the
# codec through deflate/codec.h alone. Inside the codec, the headers of deflate/compress/ and
# deflate/decompress/ are their own half's: the other half and deflate/common/ do not include them. The command-line library (CLI11) belongs to src/cli, Qt
# to src/ui.
#
#   cmake -DSOURCE_DIR=<dir with one folder per layer> -P check_layers.cmake
#     fails, listing every forbidden include, when a rule is broken.
#   cmake -DSELF_TEST=<scratch dir> -P check_layers.cmake
#     builds small trees with one broken rule each (and one that keeps them all) and fails
#     unless the check finds exactly the broken ones.
cmake_minimum_required(VERSION 3.25)

# The layers a layer may include besides itself. "deflate-face" is deflate/codec.h alone.
set(binrepack_allowed_io "")
set(binrepack_allowed_deflate io)
set(binrepack_allowed_image io)
set(binrepack_allowed_disc io)
set(binrepack_allowed_archive io deflate-face)
set(binrepack_allowed_patch io)
set(binrepack_allowed_project io archive image disc)
set(binrepack_allowed_cli io archive image disc patch project deflate-face)
set(binrepack_allowed_ui io archive image disc patch project)
set(binrepack_layers io deflate image disc patch archive project cli ui)

# Sets `out` to the list of broken rules under `dir`, one "file: include" text each.
function(binrepack_check_layers dir out)
  get_filename_component(dir "${dir}" ABSOLUTE)
  set(violations "")
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${dir} ${dir}/*)
  foreach(file IN LISTS files)
    if(NOT file MATCHES "\\.(h|hpp|cpp|cc|in)$")
      continue()
    endif()
    string(REGEX MATCH "^[^/]+" layer "${file}")
    if(NOT layer IN_LIST binrepack_layers)
      continue()
    endif()
    set(allowed ${layer} ${binrepack_allowed_${layer}})
    file(STRINGS ${dir}/${file} lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line IN LISTS lines)
      if(NOT line MATCHES "#[ \t]*include[ \t]*([\"<])([^\">]+)[\">]")
        continue()
      endif()
      set(header "${CMAKE_MATCH_2}")
      set(ok TRUE)
      if(header MATCHES "^([a-z]+)/" AND CMAKE_MATCH_1 IN_LIST binrepack_layers)
        set(target ${CMAKE_MATCH_1})
        if(target STREQUAL "deflate" AND NOT layer STREQUAL "deflate")
          if(NOT "deflate-face" IN_LIST allowed OR NOT header STREQUAL "deflate/codec.h")
            set(ok FALSE)
          endif()
        elseif(NOT target IN_LIST allowed)
          set(ok FALSE)
        elseif(header MATCHES "^deflate/(compress|decompress)/")
          if(NOT file MATCHES "^deflate/${CMAKE_MATCH_1}/")
            set(ok FALSE)
          endif()
        endif()
      elseif(header MATCHES "^CLI/" AND NOT layer STREQUAL "cli")
        set(ok FALSE)
      elseif(header MATCHES "^Q[A-Za-z]*(/|$)" AND NOT layer STREQUAL "ui")
        set(ok FALSE)
      endif()
      if(NOT ok)
        list(APPEND violations "${file}: ${header}")
      endif()
    endforeach()
  endforeach()
  set(${out} "${violations}" PARENT_SCOPE)
endfunction()

if(DEFINED SELF_TEST)
  # Each case: a file, its include, and whether the check must refuse it.
  set(cases
      "archive/a.cpp|deflate/codec.h|ok"
      "archive/b.cpp|deflate/common/huffman.h|bad"
      "archive/c.cpp|cli/command.h|bad"
      "cli/a.cpp|deflate/codec.h|ok"
      "cli/b.cpp|deflate/common/base.h|bad"
      "cli/c.cpp|CLI/CLI.hpp|ok"
      "deflate/a.cpp|deflate/common/huffman.h|ok"
      "deflate/b.cpp|archive/bin_archive.h|bad"
      "deflate/compress/a.cpp|deflate/common/base.h|ok"
      "deflate/compress/b.cpp|deflate/compress/lz_stream.h|ok"
      "deflate/compress/c.cpp|deflate/decompress/in_bit_stream.h|bad"
      "deflate/decompress/a.cpp|deflate/compress/out_bit_stream.h|bad"
      "deflate/common/a.cpp|deflate/decompress/output_window.h|bad"
      "deflate/c.cpp|deflate/compress/encoder.h|bad"
      "archive/f.cpp|deflate/common/base.h|bad"
      "io/a.h|deflate/codec.h|bad"
      "io/b.cpp|io/stream.h|ok"
      "patch/a.cpp|io/backup.h|ok"
      "patch/b.cpp|archive/pack.h|bad"
      "cli/d.cpp|patch/vcdiff.h|ok"
      "ui/f.cpp|patch/patch_file.h|ok"
      "ui/a.cpp|archive/pack.h|ok"
      "ui/b.cpp|deflate/codec.h|bad"
      "ui/c.cpp|cli/progress.h|bad"
      "ui/d.cpp|QWidget|ok"
      "archive/d.cpp|QString|bad"
      "disc/a.cpp|image/tim.h|bad"
      "archive/e.cpp|CLI/App.hpp|bad"
      "project/a.cpp|disc/files.h|ok"
      "project/b.cpp|cli/command.h|bad"
      "project/c.cpp|deflate/codec.h|bad"
      "archive/f.cpp|project/project.h|bad"
      "cli/d.cpp|project/project.h|ok"
      "ui/e.cpp|project/project.h|ok")
  set(index 0)
  foreach(case IN LISTS cases)
    string(REPLACE "|" ";" parts "${case}")
    list(GET parts 0 file)
    list(GET parts 1 header)
    list(GET parts 2 expected)
    set(tree ${SELF_TEST}/case${index})
    math(EXPR index "${index} + 1")
    file(REMOVE_RECURSE ${tree})
    # Every case also holds a file that keeps the rules, so a refusal names the right file.
    file(WRITE ${tree}/io/fine.h "#include <cstdint>\n#include \"io/error.h\"\n")
    file(WRITE ${tree}/${file} "// case\n  #  include \"${header}\"\n")
    binrepack_check_layers(${tree} found)
    if(expected STREQUAL "bad")
      if(NOT found STREQUAL "${file}: ${header}")
        message(FATAL_ERROR "the layer check let ${file} include ${header} (found: '${found}')")
      endif()
    elseif(NOT found STREQUAL "")
      message(FATAL_ERROR "the layer check refused a permitted include: ${found}")
    endif()
  endforeach()
  file(REMOVE_RECURSE ${SELF_TEST})
  message(STATUS "layer check: ${index} cases as expected")
elseif(DEFINED SOURCE_DIR)
  binrepack_check_layers(${SOURCE_DIR} found)
  if(found)
    list(JOIN found "\n  " text)
    message(FATAL_ERROR "includes that break the layer rules (see src/README.md):\n  ${text}")
  endif()
  message(STATUS "layer rules kept in ${SOURCE_DIR}")
else()
  message(FATAL_ERROR "give -DSOURCE_DIR=<dir> or -DSELF_TEST=<scratch dir>")
endif()
