# package.cmake: `cpack -G DEB` in the build directory makes a Debian
# package of what the install rules (cmake/install.cmake) install, under
# /usr, together with the `deb` component (changelog and lintian
# overrides). Its runtime dependencies are found by dpkg-shlibdeps.
#
# Nothing is stripped: each program checks its own bytes at start.

set(CPACK_GENERATOR DEB)
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME movri)
set(CPACK_PACKAGE_VERSION 2.0)
# The Debian revision; cmake/debian/changelog's first entry names the same
# version.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "collect the tag lines of message text files into one file")
set(CPACK_PACKAGE_DESCRIPTION
  "MOVRISKA.EXE scans a message text file for tag lines, the one-line
sayings after \"...\" at the foot of messages, and merges them into the
collection file PESQUIN.TXT of the current directory, each line once.
MOVRIPEL.EXE runs it for every file that matches a DOS wildcard.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES OFF)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Movri maintainers <maintainers@movri.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# One package that holds every install component.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)

# Hardening of what the package ships. The programs resolve every library
# symbol when they start (bind now), so that with read-only relocations
# nothing of theirs stays writable; and the C library checks the sizes of
# the buffers it copies into where the compiler knows them
# (_FORTIFY_SOURCE, which needs the optimiser, so not in Debug builds, and
# not under the sanitizers, which check the same accesses themselves).
foreach(program movriska movripel)
  target_link_options(${program} PRIVATE LINKER:-z,relro LINKER:-z,now)
endforeach()
if(NOT MOVRI_SANITIZE)
  foreach(code common common_io digest_field scanner_lib launcher_lib movriska movripel)
    if(TARGET ${code})
      target_compile_definitions(${code} PRIVATE $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
    endif()
  endforeach()
endif()

include(CPack)
