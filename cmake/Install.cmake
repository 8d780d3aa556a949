# What `cmake --install` lays out (GNU directories under CMAKE_INSTALL_PREFIX) and the Debian
# package CPack makes of it (tools/package).
include(GNUInstallDirs)

install(TARGETS plugwarden-scan plugwarden-report RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET plugwarden)
  install(TARGETS plugwarden RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# Manual pages, compressed as Debian installs them.
find_program(PW_GZIP gzip REQUIRED)
set(_pw_pages plugwarden-scan.1 plugwarden-report.1)
if(TARGET plugwarden)
  list(APPEND _pw_pages plugwarden.1)
endif()
set(_pw_compressed)
foreach(page ${_pw_pages})
  set(_out ${PROJECT_BINARY_DIR}/man/${page}.gz)
  add_custom_command(OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${PW_GZIP} -9nc ${PROJECT_SOURCE_DIR}/docs/${page} > ${_out}
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/${page}
    COMMENT "Compressing the manual page ${page}")
  list(APPEND _pw_compressed ${_out})
endforeach()
add_custom_target(pw_manual_pages ALL DEPENDS ${_pw_compressed})
install(FILES ${_pw_compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The results' JSON Schema, for those who load them into their own tools.
install(FILES ${PROJECT_SOURCE_DIR}/docs/plugwarden-results.schema.json
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/plugwarden)

install(FILES ${PROJECT_SOURCE_DIR}/resources/completion/plugwarden-scan
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

if(TARGET plugwarden)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/desktop/plugwarden.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${PW_METAINFO_FILE}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  foreach(size 16 22 24 32 48 64 128 256)
    install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/plugwarden-${size}.png
      DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
      RENAME plugwarden.png)
  endforeach()
endif()

# The Debian package. Its run-time dependencies come from the programs themselves
# (dpkg-shlibdeps), so they follow whatever libraries the build linked.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME plugwarden)
set(CPACK_PACKAGE_VENDOR "Plugwarden")
set(CPACK_PACKAGE_CONTACT "Plugwarden <support@plugwarden.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "list and rate the Internet Explorer add-ins of Windows computers")
set(CPACK_PACKAGE_DESCRIPTION
  "Plugwarden lists the Browser Helper Objects (the in-process add-ins that Internet Explorer
loads, toolbars among them) registered on a Windows computer and rates each one green, yellow
or red against a database of known objects that it carries. Targets: the local Wine prefix,
remote Windows computers over SMB, and offline registry hives. Contains the window
(plugwarden), the command-line scanner for fleets (plugwarden-scan) and the fleet
report (plugwarden-report, one HTML page from many runs).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://plugwarden.example/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
