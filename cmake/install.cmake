# Install rules and the Debian package (`cmake --build <dir> --target package`, or `make deb`).
#
# Layout under the prefix (/usr in the package):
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

# Installing and packaging take the tree as built (`make install` and `make deb` build it first),
# so packing never rebuilds the tree, also not from a test while other tests run.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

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
install(FILES ${PROJECT_SOURCE_DIR}/printer/thermlink.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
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

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "vantrel project")
set(CPACK_PACKAGE_CONTACT "vantrel maintainers <maintainers@vantrel.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "MPC5xx flash programmer, MX-7310 printer library and diagnostic program")
set(CPACK_PACKAGE_DESCRIPTION
  "vantrel programs the flash of PowerPC MPC5xx microcontrollers from a script, over a parallel-port cable, a PCI card or an FTDI-based USB pod. libthermlink drives the MX-7310 thermal strip printer; thermdiag is its diagnostic program.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "udev")
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # libthermlink.so ships in this package: thermdiag's dependency on it is found where it is built.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${VANTREL_STAGE_DIR})
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libc6, libstdc++6, libgcc-s1, libfltk1.3, libftdi1-2, libx11-6")
endif()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/postinst)
include(CPack)
