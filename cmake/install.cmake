# install.cmake: `cmake --install build --prefix P` puts both programs in
# P/bin, their manual pages, compressed, in P/share/man/man1, with the
# lower-case names `movriska` and `movripel` as links to the pages, and the
# licence in P/share/doc/movri/copyright. The Debian package
# (cmake/package.cmake) is made from these same rules, and adds its
# changelog and its lintian overrides (component `deb`, left out of a plain
# install).
#
# The programs are installed as plain files, so that installing neither
# strips them (not even with --strip) nor rewrites their RPATH: either
# would change their bytes and make them fail their self-check.

# Directories the install makes are 0755 whatever the umask: under umask 000
# a new prefix would otherwise get bin/ and share/ that anyone may write.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE
  GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)

install(PROGRAMS
  $<TARGET_FILE:movriska>
  $<TARGET_FILE:movripel>
  DESTINATION bin)

# Compresses SOURCE into OUTPUT at build time. -n leaves the name and time
# out of the gzip header, so the same source gives the same bytes.
set(movri_doc ${PROJECT_BINARY_DIR}/doc)
file(MAKE_DIRECTORY ${movri_doc})
function(movri_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND gzip -9 -n -c ${source} > ${output}
    DEPENDS ${source}
    VERBATIM)
endfunction()

# The manual pages, and `man movriska` and `man movripel`: relative
# symbolic links beside the pages, made in the build tree and installed as
# links.
set(movri_man_files "")
foreach(page MOVRISKA MOVRIPEL)
  string(TOLOWER ${page} alias)
  movri_gzip(${PROJECT_SOURCE_DIR}/man/${page}.EXE.1 ${movri_doc}/${page}.EXE.1.gz)
  file(CREATE_LINK ${page}.EXE.1.gz ${movri_doc}/${alias}.1.gz SYMBOLIC)
  list(APPEND movri_man_files ${movri_doc}/${page}.EXE.1.gz ${movri_doc}/${alias}.1.gz)
endforeach()
install(FILES ${movri_man_files} DESTINATION share/man/man1)

# The copyright file in Debian's machine-readable format: a header naming
# the holders, then the text of LICENSE, each line indented by one space
# and blank lines written as " .".
file(READ ${PROJECT_SOURCE_DIR}/cmake/debian/copyright.head movri_copyright)
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE movri_license_lines)
foreach(line IN LISTS movri_license_lines)
  if(line STREQUAL "")
    string(APPEND movri_copyright " .\n")
  else()
    string(APPEND movri_copyright " ${line}\n")
  endif()
endforeach()
file(CONFIGURE OUTPUT ${movri_doc}/copyright CONTENT "${movri_copyright}" @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/cmake/debian/copyright.head)
install(FILES ${movri_doc}/copyright DESTINATION share/doc/movri)

# Only for the Debian package.
movri_gzip(${PROJECT_SOURCE_DIR}/cmake/debian/changelog ${movri_doc}/changelog.Debian.gz)
install(FILES ${movri_doc}/changelog.Debian.gz
  DESTINATION share/doc/movri COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/lintian-overrides
  DESTINATION share/lintian/overrides RENAME movri COMPONENT deb EXCLUDE_FROM_ALL)

add_custom_target(movri_doc ALL DEPENDS
  ${movri_doc}/MOVRISKA.EXE.1.gz ${movri_doc}/MOVRIPEL.EXE.1.gz ${movri_doc}/changelog.Debian.gz)
