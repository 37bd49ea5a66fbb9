# Installation and the Debian package: the executable, its desktop entry, the icons in the hicolor
# theme and the AppStream metainfo, each named by the application identifier, which is also the
# window's WM_CLASS and application id.
#
#   cmake --install build [--prefix ~/.local]     (uninstall: cmake --build build --target uninstall)
#   scripts/package                               (build-package/mirovan_<version>_<arch>.deb)
include(GNUInstallDirs)

set(MIROVAN_APP_ID com.tovik.mirovan-app)
set(MIROVAN_SUMMARY "Inventory of your projects' env files, with their secrets encrypted")
set(MIROVAN_DESCRIPTION "Mirovan keeps an inventory of the env files of your projects and guards the secrets in them: \
every value is stored encrypted under your workspace passphrase on this machine, and each file on disk stays in step \
as you edit, compare and derive them.")
# Who answers for the package: the Maintainer of the Debian package.
set(MIROVAN_MAINTAINER "Mirovan developers <mirovan@tovik.com>")
set(MIROVAN_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging/linux)

install(TARGETS mirovan RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The entry names the executable by its installed path, which only the install step knows (a
# prefix given to `cmake --install --prefix` included).
install(CODE "set(MIROVAN_APP_ID \"${MIROVAN_APP_ID}\")
set(MIROVAN_SUMMARY \"${MIROVAN_SUMMARY}\")
set(MIROVAN_DESKTOP_TEMPLATE \"${MIROVAN_PACKAGING_DIR}/${MIROVAN_APP_ID}.desktop.in\")
set(MIROVAN_INSTALL_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
set(MIROVAN_INSTALL_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
set(MIROVAN_ENTRY_DIR \"${CMAKE_BINARY_DIR}/packaging\")")
install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/install_desktop_entry.cmake)

# The three PNG logos at their sizes; the 256-pixel one serves 128 at scale 2 and 256 at scale 1.
set(MIROVAN_HICOLOR ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
foreach(icon "32x32.png=32x32" "128x128.png=128x128" "128x128@2x.png=128x128@2" "128x128@2x.png=256x256")
  string(REPLACE "=" ";" icon "${icon}")
  list(GET icon 0 file)
  list(GET icon 1 size)
  install(FILES ${CMAKE_SOURCE_DIR}/icons/${file} DESTINATION ${MIROVAN_HICOLOR}/${size}/apps RENAME ${MIROVAN_APP_ID}.png)
endforeach()

configure_file(${MIROVAN_PACKAGING_DIR}/${MIROVAN_APP_ID}.metainfo.xml.in
  ${CMAKE_BINARY_DIR}/packaging/${MIROVAN_APP_ID}.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/${MIROVAN_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# A desktop that keeps an icon cache for the theme would not see the new icons until it is rebuilt.
install(CODE "if(\"\$ENV{DESTDIR}\" STREQUAL \"\" AND EXISTS \"\${CMAKE_INSTALL_PREFIX}/${MIROVAN_HICOLOR}/icon-theme.cache\")
  find_program(MIROVAN_ICON_CACHE gtk-update-icon-cache)
  if(MIROVAN_ICON_CACHE)
    execute_process(COMMAND \${MIROVAN_ICON_CACHE} -q -t -f \"\${CMAKE_INSTALL_PREFIX}/${MIROVAN_HICOLOR}\")
  endif()
endif()")

add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt -P ${CMAKE_SOURCE_DIR}/cmake/uninstall.cmake
  COMMENT "Removing the files of the last cmake --install"
  VERBATIM)

# The Debian package: what the install above puts under /usr, its dependencies read from the
# executable by dpkg-shlibdeps, plus git for the source-control check and a Secret Service for the
# trusted device.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mirovan)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${MIROVAN_SUMMARY}")
set(CPACK_PACKAGE_DESCRIPTION "${MIROVAN_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "${MIROVAN_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS git)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | keepassxc")
include(CPack)
