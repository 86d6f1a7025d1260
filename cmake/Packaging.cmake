# The package holds exactly what install() names, so a .deb and a prefix install agree.
set(CPACK_PACKAGE_NAME parvek)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT
    "parvek maintainers <maintainers@users.noreply.c-seed-dbf01bfe.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# Debian wants the long description in lines of at most 80 columns.
set(CPACK_PACKAGE_DESCRIPTION [[
parvek cuts a file into numbered part files of at most a given size,
with an index file that records the number of parts and the file's name,
and joins such a set back into a byte-identical copy of the file.
It never replaces an existing file unless told to, and its exit status
names the failure.]])
if(WIN32)
  # Windows users get a zip that unpacks into one folder.
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB)
endif()
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies and their versions come from the libraries the binary loads.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A fully static tool, as the cross toolchains link it, loads no library and needs no package.
set(CPACK_PARVEK_STATIC OFF)
if(" ${CMAKE_EXE_LINKER_FLAGS} " MATCHES " -static ")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_PARVEK_STATIC ON)
endif()
# The package's architecture is the compiler's target, not the machine that builds it; dpkg
# knows Debian's name for each target (i686-linux-gnu is i386, arm-linux-gnueabihf armhf).
if(CMAKE_CROSSCOMPILING AND NOT WIN32)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine
    OUTPUT_VARIABLE parvek_target OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND dpkg-architecture -t${parvek_target} -qDEB_HOST_ARCH
    OUTPUT_VARIABLE parvek_deb_architecture OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET RESULT_VARIABLE parvek_dpkg_failed)
  if(parvek_dpkg_failed OR NOT parvek_deb_architecture)
    message(WARNING "dpkg-architecture cannot name the Debian architecture of"
      " ${parvek_target}; a .deb of this build would be labelled wrongly")
  else()
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${parvek_deb_architecture})
  endif()
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

# Debian wants the manual page compressed and a changelog beside it; this script adds both to
# the .deb's tree only, so a prefix install keeps the plain page.
if(CMAKE_VERSION VERSION_LESS 3.19)
  message(WARNING "CMake ${CMAKE_VERSION} cannot finish a .deb for Debian: 3.19 or later can")
endif()
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebianFiles.cmake)
set(CPACK_PARVEK_NEWS ${PROJECT_SOURCE_DIR}/NEWS.md)
set(CPACK_PARVEK_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)

include(CPack)
