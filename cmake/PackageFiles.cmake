# Run by CPack on the staged tree, just before it is packed, to give each kind of package what
# its system expects. A .deb must hold its manual pages compressed, a changelog, here made from
# NEWS.md, and a machine-readable copyright file, made from LICENSE; a fully static tool also
# says that it is static on purpose. An RPM holds its pages compressed too, a changelog of its
# own form and the licence where Fedora keeps licences. A Linux tarball holds the static tool,
# its page, README.md and LICENSE side by side in one folder. Other packages (the Windows zip)
# take the tree as installed.
if(NOT CPACK_GENERATOR MATCHES "^(DEB|RPM|TGZ)$")
  return()
endif()

set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")

if(CPACK_GENERATOR STREQUAL "TGZ")
  # Its name promises a tool that runs on any Linux of its architecture.
  if(NOT CPACK_PARVEK_STATIC OR NOT CPACK_PARVEK_LINUX_ARCH)
    message(FATAL_ERROR "The Linux tarball holds a fully static tool: make it in the build "
                        "of the static, i386, armhf or arm64 preset")
  endif()
  file(RENAME "${root}/bin/${CPACK_PACKAGE_NAME}" "${root}/${CPACK_PACKAGE_NAME}")
  file(RENAME "${root}/share/man/man1/${CPACK_PACKAGE_NAME}.1" "${root}/${CPACK_PACKAGE_NAME}.1")
  file(REMOVE_RECURSE "${root}/bin" "${root}/share")
  file(COPY "${CPACK_PARVEK_README}" "${CPACK_PARVEK_LICENSE}" DESTINATION "${root}")
  return()
endif()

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

# NEWS.md holds "## VERSION (YYYY-MM-DD)" headings, or "## VERSION (YYYY-MM-DD HH:MM UTC)" for a
# release made on the day of the one before it (a Debian changelog's entries must be in time
# order, and an RPM's may not lie in the future), each over "- " items whose further lines
# are indented by two spaces; this makes a changelog of them in the package's own form, DEB or
# RPM. The text is cut into lines by hand: as a CMake list, a ';' or a '[' in the text would
# split or join lines.
function(changelog_from_news form result)
  file(READ "${CPACK_PARVEK_NEWS}" text)
  set(changelog "")
  set(trailer "")
  set(started OFF)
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

    if(line MATCHES
       "^## ([^ ]+) \\(([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]( [0-9][0-9]:[0-9][0-9] UTC)?)\\)$")
      set(version "${CMAKE_MATCH_1}")
      set(day "${CMAKE_MATCH_2}")
      if(form STREQUAL "DEB")
        set(format -R)
      else()
        set(format "+%a %b %d %Y")
      endif()
      execute_process(COMMAND date -u ${format} -d "${day}" OUTPUT_VARIABLE date
                      OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
      if(failed)
        message(FATAL_ERROR "NEWS.md: no date in '${line}'")
      endif()
      if(form STREQUAL "DEB")
        if(started)
          string(APPEND changelog "\n${trailer}\n")
        endif()
        string(APPEND changelog "${CPACK_PACKAGE_NAME} (${version}) unstable; urgency=medium\n\n")
        set(trailer " -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${date}\n")
      else()
        if(started)
          string(APPEND changelog "\n")
        endif()
        string(APPEND changelog "* ${date} ${CPACK_PACKAGE_CONTACT} - ${version}-1\n")
      endif()
      set(started ON)
    elseif(line MATCHES "^- (.+)$" AND started)
      if(form STREQUAL "DEB")
        string(APPEND changelog "  * ${CMAKE_MATCH_1}\n")
      else()
        string(APPEND changelog "- ${CMAKE_MATCH_1}\n")
      endif()
    elseif(line MATCHES "^  ([^ ].*)$" AND started)
      if(form STREQUAL "DEB")
        string(APPEND changelog "    ${CMAKE_MATCH_1}\n")
      else()
        string(APPEND changelog "  ${CMAKE_MATCH_1}\n")
      endif()
    elseif(NOT line STREQUAL "" AND NOT line MATCHES "^# ")
      message(FATAL_ERROR "NEWS.md: cannot put this line in the changelog: '${line}'")
    endif()
  endwhile()
  if(NOT started)
    message(FATAL_ERROR "NEWS.md: no '## VERSION (YYYY-MM-DD)' heading")
  endif()
  if(form STREQUAL "DEB")
    string(APPEND changelog "\n${trailer}")
  endif()
  set(${result} "${changelog}" PARENT_SCOPE)
endfunction()

if(CPACK_GENERATOR STREQUAL "RPM")
  # CPack reads the changelog from this file as it writes rpmbuild's recipe, after this script.
  changelog_from_news(RPM changelog)
  file(WRITE "${CPACK_RPM_CHANGELOG_FILE}" "${changelog}")
  # Where Fedora keeps licences; rpmbuild's recipe marks it %license.
  file(MAKE_DIRECTORY "${root}/share/licenses/${CPACK_PACKAGE_NAME}")
  file(COPY "${CPACK_PARVEK_LICENSE}" DESTINATION "${root}/share/licenses/${CPACK_PACKAGE_NAME}")
  return()
endif()

set(doc "${root}/share/doc/${CPACK_PACKAGE_NAME}")
file(MAKE_DIRECTORY "${doc}")
changelog_from_news(DEB changelog)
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
