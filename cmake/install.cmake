# Install rules, used by `make install` and by the Debian packages (debian/, `make deb`), which
# split the installed files between them (debian/*.install).
#
# Layout under the prefix (/usr in the packages):
#   bin/vantrel                   launcher: runs vantrel from the user's own program folder
#   bin/thermdiag                 the printer's diagnostic program
#   lib/vantrel/                  the program folder's template: vantrel, QLUSBV1.so, VANTVIDM.DEF,
#                                 VANT*.DSK; the launcher copies it into the user's folder
#   <libdir>/libthermlink.so.1 (and .so.<version>); the development files: <libdir>/libthermlink.so,
#                                 <libdir>/pkgconfig/thermlink.pc, include/thermlink.h
#   share/vantrel/examples/       algorithm files and demo scripts
#   share/man/man1, man3          vantrel(1), thermdiag(1), thermlink(3)
#   lib/udev/rules.d/             the lp group gets the parallel ports and the FTDI-based pod
include(GNUInstallDirs)

# Installing takes the tree as built (`make install` builds it first).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
# What is installed and nothing else: the packages' build builds this target alone.
add_custom_target(products)
add_dependencies(products vantrel qlusbv1 thermdiag thermlink)

set(VANTREL_INSTALL_PROGRAM_DIR lib/vantrel)

install(TARGETS vantrel qlusbv1
  RUNTIME DESTINATION ${VANTREL_INSTALL_PROGRAM_DIR}
  LIBRARY DESTINATION ${VANTREL_INSTALL_PROGRAM_DIR})
install(FILES
    ${PROJECT_SOURCE_DIR}/examples/desktop/VANTVIDM.DEF
    ${PROJECT_SOURCE_DIR}/examples/desktop/VANT800.DSK
    ${PROJECT_SOURCE_DIR}/examples/desktop/VANT1024.DSK
    ${PROJECT_SOURCE_DIR}/examples/desktop/VANT1280.DSK
    ${PROJECT_SOURCE_DIR}/examples/desktop/VANT1920.DSK
    ${PROJECT_SOURCE_DIR}/examples/desktop/VANT1920L.DSK
  DESTINATION ${VANTREL_INSTALL_PROGRAM_DIR})
install(PROGRAMS ${PROJECT_SOURCE_DIR}/packaging/vantrel-launcher
  DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME vantrel)

install(TARGETS thermdiag RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Installed, thermdiag finds libthermlink.so.1 in the system's library folder: the run path that
# finds it in the stage folder is taken out.
install(CODE "file(RPATH_REMOVE FILE
  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/thermdiag\")")
install(TARGETS thermlink LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/thermlink/thermlink.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# The prefix is found from the file's own place, so the file holds wherever the tree is installed.
file(RELATIVE_PATH THERMLINK_PC_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${PROJECT_SOURCE_DIR}/packaging/thermlink.pc.in
  ${CMAKE_BINARY_DIR}/packaging/thermlink.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/thermlink.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/algorithms/
  DESTINATION ${CMAKE_INSTALL_DATADIR}/vantrel/examples/algorithms
  FILES_MATCHING PATTERN "*.PCP" PATTERN "*.md" PATTERN "*.S" PATTERN "*.inc" PATTERN "*.hdr")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/demo/
  DESTINATION ${CMAKE_INSTALL_DATADIR}/vantrel/examples/demo)

# The man pages' headers carry the version (@PROJECT_VERSION@).
foreach(page vantrel.1 thermdiag.1 thermlink.3)
  configure_file(${PROJECT_SOURCE_DIR}/docs/man/${page} ${CMAKE_BINARY_DIR}/man/${page} @ONLY)
  string(REGEX MATCH "[0-9]$" section ${page})
  install(FILES ${CMAKE_BINARY_DIR}/man/${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/udev/60-vantrel.rules
  DESTINATION lib/udev/rules.d)
