# What `cmake --install` puts where: the program, and beside it on Linux the desktop entry, icon,
# AppStream data and manual page; the licence goes to share/doc/elvo-launcher everywhere, and on Windows
# the notices of what the static program holds beside it (a Linux build links the system's libraries,
# whose packages carry their own).
include(GNUInstallDirs)

# The reverse-DNS application id names every desktop-facing file.
set(ELVO_APP_ID "io.github.elvo_launcher.ElvoLauncher")
set(ELVO_DOC_DIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/elvo-launcher")
set(linux_dir "${CMAKE_SOURCE_DIR}/packaging/linux")

install(TARGETS elvo-launcher RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES "${CMAKE_SOURCE_DIR}/LICENSE" DESTINATION ${ELVO_DOC_DIR})
if(WIN32 AND EXISTS "${CMAKE_SOURCE_DIR}/packaging/notices")
  install(DIRECTORY "${CMAKE_SOURCE_DIR}/packaging/notices/" DESTINATION ${ELVO_DOC_DIR}/notices)
endif()

if(NOT WIN32)
  install(FILES "${linux_dir}/${ELVO_APP_ID}.desktop" DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications)
  install(FILES "${linux_dir}/${ELVO_APP_ID}.metainfo.xml" DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/metainfo)
  install(FILES "${CMAKE_SOURCE_DIR}/packaging/icon/elvo-launcher.svg"
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps RENAME ${ELVO_APP_ID}.svg)
  # Every render of a size the hicolor theme has a folder for; the 20 and 40 px ones are for the
  # Windows icon only.
  foreach(size 16 24 32 48 64 96 128 256)
    install(FILES "${CMAKE_SOURCE_DIR}/packaging/icon/png/elvo-launcher-${size}.png"
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/${size}x${size}/apps RENAME ${ELVO_APP_ID}.png)
  endforeach()
  install(FILES "${linux_dir}/copyright" DESTINATION ${ELVO_DOC_DIR})

  # Manual page and changelog compressed as Debian and most distributions keep them (-n: no time stamp,
  # so the package is reproducible).
  find_program(ELVO_GZIP gzip REQUIRED)
  set(compressed "")
  foreach(source elvo-launcher.6 changelog)
    set(copy "${CMAKE_BINARY_DIR}/packaging/${source}")
    set(output "${copy}.gz")
    add_custom_command(OUTPUT "${output}"
      COMMAND ${CMAKE_COMMAND} -E copy "${linux_dir}/${source}" "${copy}"
      COMMAND ${ELVO_GZIP} -9nf "${copy}"
      DEPENDS "${linux_dir}/${source}" VERBATIM)
    list(APPEND compressed "${output}")
  endforeach()
  add_custom_target(elvo_compressed_docs ALL DEPENDS ${compressed})
  add_dependencies(elvo-launcher elvo_compressed_docs)
  install(FILES "${CMAKE_BINARY_DIR}/packaging/elvo-launcher.6.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
  install(FILES "${CMAKE_BINARY_DIR}/packaging/changelog.gz" DESTINATION ${ELVO_DOC_DIR})
endif()
