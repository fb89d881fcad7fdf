# Writes the manual page binrepack.1 from the program's own --help output and the hand-written
# sections (the file list format, exit statuses, files, examples), so that the commands and
# options in the manual are always those of the program.
#
#   cmake -DEXE=path/to/binrepack -DSECTIONS=data/binrepack.1.sections -DVERSION=0.1.0
#         -DOUTPUT=binrepack.1 -P cmake/ManPage.cmake
cmake_minimum_required(VERSION 3.25)

foreach(variable EXE SECTIONS VERSION OUTPUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "ManPage.cmake needs -D${variable}=...")
  endif()
endforeach()
include(${CMAKE_CURRENT_LIST_DIR}/HelpText.cmake)

# Text for roff: backslashes escaped, and a line never begins with a control character.
function(roff_text text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "^([.'])" "\\\\&\\1" text "${text}")
  help_restore("${text}" text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Words typed on the command line: hyphens are minus signs, so a copied option works.
function(roff_literal text out)
  roff_text("${text}" text)
  string(REPLACE "-" "\\-" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The name column of an entry: options in bold (each of "-v,--verbose"), their value in italics;
# an argument's name in italics followed by its kind.
function(roff_entry_name name out)
  string(FIND "${name}" " " space)
  if(space LESS 0)
    set(head "${name}")
    set(tail "")
  else()
    string(SUBSTRING "${name}" 0 ${space} head)
    math(EXPR rest "${space} + 1")
    string(SUBSTRING "${name}" ${rest} -1 tail)
  endif()
  if(head MATCHES "^-")
    string(REPLACE "," "@COMMA@" head "${head}")
    string(REPLACE "@COMMA@" ";" flags "${head}")
    set(parts "")
    foreach(flag IN LISTS flags)
      roff_literal("${flag}" flag)
      list(APPEND parts "\\fB${flag}\\fR")
    endforeach()
    list(JOIN parts ", " result)
    if(NOT tail STREQUAL "")
      roff_literal("${tail}" tail)
      string(APPEND result " \\fI${tail}\\fR")
    endif()
  else()
    roff_literal("${head}" head)
    set(result "\\fI${head}\\fR")
    if(NOT tail STREQUAL "")
      # The value's kind (TEXT, INT, ...) says little here; REQUIRED and choices stay.
      string(REPLACE " " ";" words "${tail}")
      set(kept "")
      foreach(word IN LISTS words)
        if(word STREQUAL "REQUIRED")
          list(APPEND kept "required")
        elseif(NOT word MATCHES "^[A-Z]+$")
          roff_literal("${word}" word)
          list(APPEND kept "${word}")
        endif()
      endforeach()
      if(kept)
        list(JOIN kept ", " kept)
        string(APPEND result " (${kept})")
      endif()
    endif()
  endif()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# The usage line: the program and command words in bold, the rest as the help gives it.
function(roff_usage usage command out)
  set(words "binrepack")
  if(NOT command STREQUAL "")
    string(APPEND words " ${command}")
  endif()
  string(LENGTH "${words}" length)
  string(SUBSTRING "${usage}" 0 ${length} start)
  if(start STREQUAL words)
    string(SUBSTRING "${usage}" ${length} -1 rest)
    roff_literal("${words}" words)
    roff_literal("${rest}" rest)
    set(${out} "\\fB${words}\\fR${rest}" PARENT_SCOPE)
  else()
    roff_literal("${usage}" usage)
    set(${out} "${usage}" PARENT_SCOPE)
  endif()
endfunction()

# The sections of a parsed help as roff, leaving out those in `skip` (titles) and the entries
# named in `skip_names`.
function(roff_sections prefix skip skip_names heading untitled out)
  set(result "")
  set(i 0)
  foreach(title IN LISTS ${prefix}_SECTIONS)
    list(FIND skip "${title}" skipped)
    if(skipped LESS 0)
      set(names "${${prefix}_S${i}_NAMES}")
      set(texts "${${prefix}_S${i}_TEXTS}")
      list(LENGTH names count)
      set(body "")
      if(count GREATER 0)
        math(EXPR last "${count} - 1")
        foreach(k RANGE ${last})
          list(GET names ${k} name)
          list(GET texts ${k} text)
          list(FIND skip_names "${name}" skipped_name)
          if(name STREQUAL "@TEXT@")
            roff_text("${text}" text)
            string(APPEND body ".PP\n${text}\n")
          elseif(name STREQUAL "@PRE@")
            # Lines kept as they stand; each one escaped on its own.
            string(REPLACE "\n" ";" pre_lines "${text}")
            string(APPEND body ".PP\n.RS\n.nf\n")
            foreach(pre_line IN LISTS pre_lines)
              string(STRIP "${pre_line}" pre_line)
              roff_text("${pre_line}" pre_line)
              string(APPEND body "${pre_line}\n")
            endforeach()
            string(APPEND body ".fi\n.RE\n")
          elseif(skipped_name LESS 0)
            roff_entry_name("${name}" name)
            roff_text("${text}" text)
            string(APPEND body ".TP\n${name}\n${text}\n")
          endif()
        endforeach()
      endif()
      if(NOT body STREQUAL "")
        if(title STREQUAL "Positionals")
          set(title "Arguments")
        endif()
        if(NOT title STREQUAL "@NONE@" AND NOT title STREQUAL untitled)
          string(APPEND result "${heading} \"${title}\"\n")
        endif()
        string(APPEND result "${body}")
      endif()
    endif()
    math(EXPR i "${i} + 1")
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

help_lines(${EXE} "" top_lines)
help_parse(top_lines TOP)
help_all_commands(${EXE} commands)

set(synopsis "")
set(command_pages "")
# Options every command repeats; they are described once, under OPTIONS.
set(common_options "-h,--help" "--help-all")
foreach(command IN LISTS commands)
  string(REPLACE " " ";" words "${command}")
  help_lines(${EXE} "${words}" lines)
  help_parse(lines CMD)
  roff_usage("${CMD_USAGE}" "${command}" usage)
  string(APPEND synopsis "${usage}\n.br\n")
  set(description "")
  foreach(line IN LISTS CMD_DESCRIPTION)
    roff_text("${line}" line)
    string(APPEND description "${line}\n")
  endforeach()
  roff_sections(CMD "Subcommands" "${common_options}" ".PP\n.I" "" body)
  roff_literal("${command}" title)
  string(APPEND command_pages ".SS \"${title}\"\n${usage}\n.PP\n${description}${body}")
endforeach()

set(top_description "")
foreach(line IN LISTS TOP_DESCRIPTION)
  roff_text("${line}" line)
  string(APPEND top_description "${line}\n")
endforeach()
roff_sections(TOP "Subcommands" "" ".PP\n.I" "Options" top_options)
roff_usage("${TOP_USAGE}" "" top_usage)

file(READ ${SECTIONS} sections)
string(REPLACE "@VERSION@" "${VERSION}" sections "${sections}")

set(page ".\\\" Generated from the --help output of binrepack ${VERSION}; do not edit.
.TH BINREPACK 1 \"\" \"binrepack ${VERSION}\" \"User Commands\"
.SH NAME
binrepack \\- unpack and repack a PlayStation game's BIN archive
.SH SYNOPSIS
${top_usage}
.br
${synopsis}.SH DESCRIPTION
${top_description}.PP
\\fBbinrepack\\-gui\\fR(1) is the same tool in a window.
.SH OPTIONS
${top_options}.SH COMMANDS
Each command also takes \\fB\\-h\\fR, \\fB\\-\\-help\\fR (its own help) and \\fB\\-\\-help\\-all\\fR.
${command_pages}${sections}")
file(WRITE ${OUTPUT}.tmp "${page}")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
