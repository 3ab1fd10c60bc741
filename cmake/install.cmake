# What `cmake --install` puts where: the program, and beside it on Linux the desktop entry, icon,
# AppStream data and manual page; the licence and notices go to share/doc/elvo-launcher everywhere.
include(GNUInstallDirs)

# The reverse-DNS application id names every desktop-facing file.
set(ELVO_APP_ID "io.github.elvo_launcher.ElvoLauncher")
set(ELVO_DOC_DIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/elvo-launcher")
set(linux_dir "${CMAKE_SOURCE_DIR}/packaging/linux")

install(TARGETS elvo-launcher RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES "${CMAKE_SOURCE_DIR}/LICENSE" DESTINATION ${ELVO_DOC_DIR})
if(EXISTS "${CMAKE_SOURCE_DIR}/packaging/notices")
  install(DIRECTORY "${CMAKE_SOURCE_DIR}/packaging/notices/" DESTINATION ${ELVO_DOC_DIR}/notices)
endif()

if(NOT WIN32)
  install(FILES "${linux_dir}/${ELVO_APP_ID}.desktop" DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications)
  install(FILES "${linux_dir}/${ELVO_APP_ID}.metainfo.xml" DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/metainfo)
  install(FILES "${CMAKE_SOURCE_DIR}/packaging/icon/elvo-launcher.svg"
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/scalable/apps RENAME ${ELVO_APP_ID}.svg)
  install(FILES "${CMAKE_SOURCE_DIR}/packaging/icon/png/elvo-launcher-256.png"
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/256x256/apps RENAME ${ELVO_APP_ID}.png)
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
