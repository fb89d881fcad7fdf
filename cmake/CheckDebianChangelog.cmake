# Checks the packages' changelog written by DebianChangelog.cmake: dpkg reads every entry
# without a warning, the newest is the project's version, there is one entry per version of
# CHANGELOG.md, and no word of CHANGELOG.md's versions is lost or changed on the way.
#
#   cmake -DPARSER=dpkg-parsechangelog -DCHANGELOG=build/doc/changelog -DMARKDOWN=CHANGELOG.md
#         -DVERSION=0.2.0 -P cmake/CheckDebianChangelog.cmake
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND ${PARSER} -l ${CHANGELOG} --all --format rfc822
                OUTPUT_VARIABLE parsed ERROR_VARIABLE warnings RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "dpkg-parsechangelog on ${CHANGELOG}: status ${status}\n${warnings}")
endif()
string(REGEX MATCHALL "(^|\n)Version: [^\n]+" versions "${parsed}")
list(TRANSFORM versions REPLACE "^\n?Version: " "")
list(GET versions 0 newest)
if(NOT newest STREQUAL VERSION)
  message(FATAL_ERROR "the changelog's newest version is '${newest}', the project's ${VERSION}")
endif()

file(READ ${MARKDOWN} markdown)
string(REGEX MATCHALL "\n## +[0-9][^ \n]*" headings "\n${markdown}")
list(TRANSFORM headings REPLACE "^\n## +" "")
if(NOT headings STREQUAL versions)
  message(FATAL_ERROR "versions in CHANGELOG.md: ${headings}; in the changelog: ${versions}")
endif()

# The words of both, without Markdown's marks and the changelog's own lines.
string(FIND "\n${markdown}" "\n## " first)
string(SUBSTRING "${markdown}" ${first} -1 markdown)
string(REGEX REPLACE "(^|\n)## [^\n]*" "" markdown "${markdown}")
string(REGEX REPLACE "(^|\n)#+ " "\\1" markdown "${markdown}")
string(REGEX REPLACE "(^|\n) *([-*]|[0-9]+\\.) " "\\1" markdown "${markdown}")
string(REPLACE "`" "" markdown "${markdown}")
file(READ ${CHANGELOG} debian)
string(REGEX REPLACE "(^|\n)[a-z0-9][^\n]*urgency=[^\n]*" "" debian "${debian}")
string(REGEX REPLACE "(^|\n) -- [^\n]*" "" debian "${debian}")
string(REGEX REPLACE "(^|\n) *([-*]|[0-9]+\\.) " "\\1" debian "${debian}")
foreach(side markdown debian)
  string(REPLACE ";" "<semicolon>" ${side} "${${side}}")
  string(REGEX REPLACE "[ \t\n]+" ";" ${side} "${${side}}")
  list(FILTER ${side} EXCLUDE REGEX "^$")
endforeach()
list(LENGTH markdown count)
if(NOT markdown STREQUAL debian)
  message(FATAL_ERROR "the changelog's words differ from CHANGELOG.md's:\n${markdown}\n---\n${debian}")
endif()
message(STATUS "changelog: ${versions}, ${count} words as in CHANGELOG.md")
