# What makes Corvalen a desktop application once installed: its menu entry,
# icons, AppStream data, manual pages, user guide and README; and the Debian
# package that carries them (cpack -G DEB, see scripts/build-package.sh).
include(GNUInstallDirs)

set(packaging_dir ${PROJECT_SOURCE_DIR}/packaging)
set(corvalen_app_id org.corvalen.Corvalen)

install(FILES ${packaging_dir}/${corvalen_app_id}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${packaging_dir}/${corvalen_app_id}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${packaging_dir}/icons/corvalen.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size 16 22 24 32 48 64 128 256)
  install(FILES ${packaging_dir}/icons/corvalen-${size}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME corvalen.png)
endforeach()

# The program opens the guide, so it lives with the program's data, not under
# the doc directory, which minimal systems leave out.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/guide/ DESTINATION ${CMAKE_INSTALL_DATADIR}/corvalen/guide)
# Under the package's name, as Debian keeps documentation.
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/corvalen)

# Manual pages go compressed, as Debian keeps them.
find_program(GZIP_EXECUTABLE gzip REQUIRED)
set(man_pages)
foreach(page corvalen.1 corvalen-record.1)
  set(compressed ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
    COMMAND ${GZIP_EXECUTABLE} -9 -n -c ${packaging_dir}/man/${page} > ${compressed}
    DEPENDS ${packaging_dir}/man/${page} VERBATIM)
  list(APPEND man_pages ${compressed})
endforeach()
add_custom_target(corvalen_man_pages ALL DEPENDS ${man_pages})
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvalen)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Pellory)
set(CPACK_PACKAGE_CONTACT "Corvalen maintainers <maintainers@corvalen.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "screen recorder for areas and windows, with sound")
set(CPACK_PACKAGE_DESCRIPTION "Corvalen records an area of the screen, marked by a movable frame window, \
or one chosen window, together with the sound of the recording device, and saves it as one AVI, MP4 or \
Matroska file. It records X11 desktops directly and Wayland desktops through the desktop's screen-sharing \
portal. A five-step wizard leads from choosing what to record to the saved file; \
corvalen-record records a rectangle of the screen from scripts.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Libraries from dpkg-shlibdeps; xdg-open is started at run time, so no
# library names it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS xdg-utils)
include(CPack)
