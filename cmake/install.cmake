# install.cmake: `cmake --install build --prefix P` puts both programs in
# P/bin and their manual pages in P/share/man/man1.
#
# The programs are installed as plain files, so that installing neither
# strips them (not even with --strip) nor rewrites their RPATH: either
# would change their bytes and make them fail their self-check.

install(PROGRAMS
  $<TARGET_FILE:movriska>
  $<TARGET_FILE:movripel>
  DESTINATION bin)
install(FILES
  ${PROJECT_SOURCE_DIR}/man/MOVRISKA.EXE.1
  ${PROJECT_SOURCE_DIR}/man/MOVRIPEL.EXE.1
  DESTINATION share/man/man1)
