# Run by CPack on the staged tree, just before it is packed. A .deb must hold its manual pages
# compressed, a changelog, here made from NEWS.md, and a machine-readable copyright file, made
# from LICENSE; a fully static tool also says that it is static on purpose. Other package
# formats take the tree as installed.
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

# The copyright file in Debian's machine-readable format: LICENSE's notice line gives the
# Copyright field, and the text after it, indented, the licence, which Debian names Expat.
file(STRINGS "${CPACK_PARVEK_LICENSE}" license_lines)
set(notice "")
set(license "")
foreach(line IN LISTS license_lines)
  if(notice STREQUAL "")
    if(line MATCHES "^Copyright \\(c\\) (.+)$")
      set(notice "${CMAKE_MATCH_1}")
    endif()
  elseif(line STREQUAL "")
    string(APPEND license " .\n")
  else()
    string(APPEND license " ${line}\n")
  endif()
endforeach()
string(REGEX REPLACE "^ \\.\n" "" license "${license}")
if(notice STREQUAL "" OR license STREQUAL "")
  message(FATAL_ERROR "LICENSE: no 'Copyright (c) ...' line followed by the licence")
endif()
file(WRITE "${doc}/copyright"
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: ${CPACK_PACKAGE_NAME}\n"
  "Upstream-Contact: ${CPACK_PACKAGE_CONTACT}\n"
  "\n"
  "Files: *\n"
  "Copyright: ${notice}\n"
  "License: Expat\n"
  "${license}")

# lintian takes a static binary for a mistake unless the package says otherwise; this one is
# linked so on purpose, to run on any system of its architecture.
if(CPACK_PARVEK_STATIC)
  set(overrides "${root}/share/lintian/overrides")
  file(MAKE_DIRECTORY "${overrides}")
  file(WRITE "${overrides}/${CPACK_PACKAGE_NAME}"
    "# Linked fully static on purpose: it runs on any ${CPACK_DEBIAN_PACKAGE_ARCHITECTURE} system.\n"
    "${CPACK_PACKAGE_NAME}: statically-linked-binary [usr/bin/${CPACK_PACKAGE_NAME}]\n")
endif()
