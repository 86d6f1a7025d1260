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
  # A .deb unless another generator is asked for: cpack -G TGZ, cpack -G RPM.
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
if(" ${CMAKE_EXE_LINKER_FLAGS} " MATCHES " -static(-pie)? ")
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

# A fully static Linux tool also goes in a tarball that unpacks into one folder,
# parvek-VERSION-linux-ARCH, named by the kernel's name for the processor (uname -m), but armhf
# for 32-bit ARM with hard float, as Debian names it.
if(CPACK_PARVEK_STATIC AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(CPACK_PARVEK_LINUX_ARCH ${CMAKE_SYSTEM_PROCESSOR})
  if(CPACK_PARVEK_LINUX_ARCH MATCHES "^arm")
    set(CPACK_PARVEK_LINUX_ARCH armhf)
  endif()
  set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-linux-${CPACK_PARVEK_LINUX_ARCH})
  # An RPM of a cross build is for the target, not the machine that makes it.
  set(CPACK_RPM_PACKAGE_ARCHITECTURE ${CMAKE_SYSTEM_PROCESSOR})
  if(CPACK_PARVEK_LINUX_ARCH STREQUAL "armhf")
    set(CPACK_RPM_PACKAGE_ARCHITECTURE armv7hl)
  endif()
endif()

# Fedora, RHEL and openSUSE take an RPM, which rpmbuild makes (on Debian, from the rpm
# package). Made from the static build, it needs nothing of the system's C library, whatever
# its version. The binary and the compressed page go where Fedora keeps them, /usr/bin and
# /usr/share/man/man1, and the licence in /usr/share/licenses/parvek.
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_PACKAGE_VENDOR "${PARVEK_AUTHORS}")
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_RPM_PACKAGE_GROUP "Applications/File")
# RPM's summaries start with a capital, Debian's do not.
string(SUBSTRING "${PROJECT_DESCRIPTION}" 0 1 parvek_initial)
string(SUBSTRING "${PROJECT_DESCRIPTION}" 1 -1 parvek_rest)
string(TOUPPER "${parvek_initial}" parvek_initial)
set(CPACK_RPM_PACKAGE_SUMMARY "${parvek_initial}${parvek_rest}")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
# The static tool needs nothing of the system; rpmbuild would still ask for the C library's
# loader, which a static-pie binary names only for its hash table.
set(CPACK_RPM_PACKAGE_AUTOREQ OFF)
set(CPACK_RPM_PACKAGE_RELOCATABLE OFF)
set(CPACK_PACKAGE_RELOCATABLE OFF)
# No debuginfo package comes with it, so no build-id links to one either.
set(CPACK_RPM_SPEC_MORE_DEFINE "%define packager ${CPACK_PACKAGE_CONTACT}
%define _build_id_links none")
set(CPACK_RPM_CHANGELOG_FILE ${PROJECT_BINARY_DIR}/rpm-changelog)
set(CPACK_RPM_USER_FILELIST "%license /usr/share/licenses/${CPACK_PACKAGE_NAME}/LICENSE")
# Directories that the system's own filesystem package owns.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /usr/share/man /usr/share/man/man1 /usr/share/licenses)

# Debian wants the manual page compressed and a changelog beside it, an RPM the page compressed
# too; this script makes each package's tree what its system expects, so a prefix install
# keeps the plain page.
if(CMAKE_VERSION VERSION_LESS 3.19)
  message(WARNING "CMake ${CMAKE_VERSION} cannot finish a .deb for Debian: 3.19 or later can")
endif()
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/PackageFiles.cmake)
set(CPACK_PARVEK_NEWS ${PROJECT_SOURCE_DIR}/NEWS.md)
set(CPACK_PARVEK_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PARVEK_README ${PROJECT_SOURCE_DIR}/README.md)

include(CPack)
