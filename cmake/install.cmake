# What `cmake --install` and `cpack -G DEB` put where (under the prefix, /usr for the package):
#   bin/                     the door, the turn processor, the utility and the installation builder
#   share/ironvale/world     the world sources velsetup builds an installation from
#   share/ironvale/texts     the help, menu and intro texts and the commented VEL.CTL
#   share/man/man6           a manual page per program
#   share/doc/ironvale       the README, the sysop's and the player's guides, example units
include(GNUInstallDirs)
# Installing takes what was built; it builds nothing itself (so that the install test can
# package the tree under test while other tests run).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# The programs, under the Linux names the build tree gives them too.
set(VEL_PROGRAMS velgame velturn velutil velsetup)
install(TARGETS ${VEL_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(DIRECTORY ${CMAKE_SOURCE_DIR}/data/world ${CMAKE_SOURCE_DIR}/data/texts
        DESTINATION ${CMAKE_INSTALL_DATADIR}/ironvale
        PATTERN "*.py" EXCLUDE)

# Manual pages, compressed as Debian keeps them (gzip -n: no time stamp, the same bytes
# from the same page).
find_program(VEL_GZIP gzip REQUIRED)
set(man_pages)
foreach(program ${VEL_PROGRAMS})
  set(src ${CMAKE_SOURCE_DIR}/docs/man/${program}.6)
  set(out ${CMAKE_BINARY_DIR}/man/${program}.6.gz)
  add_custom_command(OUTPUT ${out}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
                     COMMAND ${VEL_GZIP} -n -9 -c ${src} > ${out}
                     DEPENDS ${src} VERBATIM)
  list(APPEND man_pages ${out})
endforeach()
add_custom_target(vel_man ALL DEPENDS ${man_pages})
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)

set(vel_docdir ${CMAKE_INSTALL_DATADIR}/doc/ironvale)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/docs/sysop.md
              ${CMAKE_SOURCE_DIR}/docs/player.md
        DESTINATION ${vel_docdir})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/examples/ DESTINATION ${vel_docdir}/examples)

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ironvale)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Ironvale sysop <sysop@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "multi-player railroad strategy door game for BBS systems")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "multi-player railroad strategy door game for BBS systems\n Ironvale is a turn-based railroad strategy game that a BBS runs as a door: up to\n six players per game buy railroads and trains, run freight between North American\n cities and trade railroads among themselves. The package holds the door (velgame),\n the turn processor (velturn), the sysop's utility (velutil) and the installation\n builder (velsetup) with the world sources it builds from.")
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)
