# Run by CPack on the staged tree, just before it is packed. A .deb must hold its manual pages
# compressed and a changelog, here made from NEWS.md; other package formats take the tree as
# installed.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")

# -n keeps the name and time out of the header, so the same sources give the same package.
function(compress source target)
  execute_process(COMMAND gzip -9nc "${source}" OUTPUT_FILE "${target}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip failed on ${source}")
  endif()
endfunction()

file(GLOB pages "${root}/share/man/man[1-9]/*.[1-9]")
foreach(page IN LISTS pages)
  compress("${page}" "${page}.gz")
  file(REMOVE "${page}")
endforeach()

# NEWS.md holds "## VERSION (YYYY-MM-DD)" headings, each over "- " items whose further lines
# are indented by two spaces. The text is cut into lines by hand: as a CMake list, a ';' or a
# '[' in the text would split or join lines.
file(READ "${CPACK_PARVEK_NEWS}" text)
set(changelog "")
set(trailer "")
while(NOT text STREQUAL "")
  string(FIND "${text}" "\n" end)
  if(end EQUAL -1)
    set(line "${text}")
    set(text "")
  else()
    string(SUBSTRING "${text}" 0 ${end} line)
    math(EXPR end "${end} + 1")
    string(SUBSTRING "${text}" ${end} -1 text)
  endif()
  string(REPLACE "`" "" line "${line}")

  if(line MATCHES "^## ([^ ]+) \\(([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])\\)$")
    set(version "${CMAKE_MATCH_1}")
    execute_process(COMMAND date -u -R -d "${CMAKE_MATCH_2}" OUTPUT_VARIABLE date
                    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "NEWS.md: no date in '${line}'")
    endif()
    if(NOT trailer STREQUAL "")
      string(APPEND changelog "\n${trailer}\n")
    endif()
    string(APPEND changelog "${CPACK_PACKAGE_NAME} (${version}) unstable; urgency=medium\n\n")
    set(trailer " -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${date}\n")
  elseif(line MATCHES "^- (.+)$" AND NOT trailer STREQUAL "")
    string(APPEND changelog "  * ${CMAKE_MATCH_1}\n")
  elseif(line MATCHES "^  ([^ ].*)$" AND NOT trailer STREQUAL "")
    string(APPEND changelog "    ${CMAKE_MATCH_1}\n")
  elseif(NOT line STREQUAL "" AND NOT line MATCHES "^# ")
    message(FATAL_ERROR "NEWS.md: cannot put this line in the Debian changelog: '${line}'")
  endif()
endwhile()
if(trailer STREQUAL "")
  message(FATAL_ERROR "NEWS.md: no '## VERSION (YYYY-MM-DD)' heading")
endif()
string(APPEND changelog "\n${trailer}")

set(doc "${root}/share/doc/${CPACK_PACKAGE_NAME}")
file(MAKE_DIRECTORY "${doc}")
file(WRITE "${CPACK_TOPLEVEL_DIRECTORY}/changelog" "${changelog}")
compress("${CPACK_TOPLEVEL_DIRECTORY}/changelog" "${doc}/changelog.gz")
