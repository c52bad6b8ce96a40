# packaging.cmake: where `cmake --install` puts the tool and its manual page, and the Debian package.
include(GNUInstallDirs)

install(TARGETS nvburn nvdecode nvledger RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Debian installs manual pages compressed with gzip -9n (no name, no time
# stamp, so the package is reproducible); man finds them either way.
find_program(NVBURN_GZIP gzip)
function(nvburn_man_page target page)
  set(source ${PROJECT_SOURCE_DIR}/docs/${page})
  if(NVBURN_GZIP)
    set(compressed ${PROJECT_BINARY_DIR}/man/${page}.gz)
    add_custom_command(OUTPUT ${compressed}
      COMMAND ${CMAKE_COMMAND} -E copy ${source} ${PROJECT_BINARY_DIR}/man/${page}
      COMMAND ${NVBURN_GZIP} -9nf ${PROJECT_BINARY_DIR}/man/${page}
      DEPENDS ${source}
      COMMENT "Compressing the manual page ${page}"
      VERBATIM)
    add_custom_target(${target}_man DEPENDS ${compressed})
    add_dependencies(${target} ${target}_man)
    install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  else()
    install(FILES ${source} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endfunction()
nvburn_man_page(nvburn nvburn.1)
nvburn_man_page(nvdecode nvdecode.1)
nvburn_man_page(nvledger nvledger.1)

# What Debian's policy asks of a package under /usr/share/doc/nvburn: the
# copyright in the machine-readable form and the changelog, compressed as
# gzip -9n; beside them the README, the real-hardware guide, and the demo's
# configuration files and bench as examples to start a line from.
set(NVBURN_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/nvburn)
install(FILES README.md docs/real-hardware.md packaging/copyright DESTINATION ${NVBURN_DOC_DIR})
file(GLOB NVBURN_DEMO_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/demo/*.cfg)
install(FILES ${NVBURN_DEMO_FILES} bench/demo.json DESTINATION ${NVBURN_DOC_DIR}/examples)
if(NVBURN_GZIP)
  set(changelog ${PROJECT_BINARY_DIR}/doc/changelog.Debian)
  add_custom_command(OUTPUT ${changelog}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/packaging/changelog ${changelog}
    COMMAND ${NVBURN_GZIP} -9nf ${changelog}
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
    COMMENT "Compressing the Debian changelog"
    VERBATIM)
  add_custom_target(nvburn_changelog ALL DEPENDS ${changelog}.gz)
  install(FILES ${changelog}.gz DESTINATION ${NVBURN_DOC_DIR})
else()
  install(FILES packaging/changelog DESTINATION ${NVBURN_DOC_DIR} RENAME changelog.Debian)
endif()

# A static binary must run on a system that has nothing but a kernel:
# `cmake --build <dir> -t check_static` proves it has no dynamic loader, no
# library to load, and (as root) that it starts in an empty root directory.
if(NVBURN_STATIC)
  add_custom_target(check_static
    COMMAND ${CMAKE_COMMAND} -DNVBURN_BINARY=$<TARGET_FILE:nvburn> -P ${CMAKE_CURRENT_LIST_DIR}/check_static.cmake
    COMMAND ${CMAKE_COMMAND} -DNVBURN_BINARY=$<TARGET_FILE:nvledger> -P ${CMAKE_CURRENT_LIST_DIR}/check_static.cmake
    DEPENDS nvburn nvledger
    VERBATIM)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nvburn)
set(CPACK_PACKAGE_VENDOR "nvburn developers")
set(CPACK_PACKAGE_CONTACT "nvburn developers <nvburn@example.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The first Debian revision of the upstream version, as packaging/changelog says.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The summary is the first line of the control file's Description; this is the rest.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "nvburn finds the adapters of the 5170 controller family on the PCI bus, builds\n\
each adapter's EEPROM image from a per-model configuration file, writes and\n\
verifies it, and advances the station address for the next adapter. It can\n\
also dump an EEPROM to a map file and program a map file. Run it as root on\n\
adapters that no kernel driver is bound to. Its companion nvdecode tells a map\n\
file as a configuration file, and shows the image a configuration file gives;\n\
nvledger lists and tends the production ledger, on SQLite or PostgreSQL, that\n\
keeps every station address of a line on record.")
# A static binary needs no library; a dynamic one gets the dependencies of
# what it links, where dpkg-shlibdeps can work them out.
find_program(NVBURN_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(NOT NVBURN_STATIC)
  if(NVBURN_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
  endif()
endif()
include(CPack)
