# vevirevi_man_page(NAME): docs/man/NAME with the version filled in,
# compressed as Debian wants it, installed in man1.
function(vevirevi_man_page name)
  set(page ${CMAKE_BINARY_DIR}/man/${name})
  configure_file(${CMAKE_SOURCE_DIR}/docs/man/${name} ${page} @ONLY)
  # -n leaves out the name and time, so the same page compresses the same.
  add_custom_command(OUTPUT ${page}.gz
                     COMMAND gzip -9nkf ${page}
                     DEPENDS ${page}
                     COMMENT "Compressing the manual page ${name}")
  add_custom_target(man-${name} ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
