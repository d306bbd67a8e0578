# install.cmake: `cmake --install build --prefix P` puts both programs in
# P/bin and their manual pages in P/share/man/man1, with the lower-case
# names `movriska` and `movripel` as links to the pages. The Debian package
# (cmake/package.cmake) is made from these same rules.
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
install(FILES
  ${PROJECT_SOURCE_DIR}/man/MOVRISKA.EXE.1
  ${PROJECT_SOURCE_DIR}/man/MOVRIPEL.EXE.1
  DESTINATION share/man/man1)

# `man movriska` and `man movripel`: relative symbolic links beside the
# pages, made in the build tree and installed as links.
set(movri_man_links ${PROJECT_BINARY_DIR}/man-links)
file(MAKE_DIRECTORY ${movri_man_links})
foreach(page MOVRISKA MOVRIPEL)
  string(TOLOWER ${page} alias)
  file(CREATE_LINK ${page}.EXE.1 ${movri_man_links}/${alias}.1 SYMBOLIC)
  install(FILES ${movri_man_links}/${alias}.1 DESTINATION share/man/man1)
endforeach()
