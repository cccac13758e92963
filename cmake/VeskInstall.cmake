# What `cmake --install` lays out and what CPack packs:
#   bin/talvo                                   the program
#   lib/vesk/libApp.so, lib/vesk/libvesk_*.so   the App (its one exported entry) and the platform libraries
#                                               both load (the assets are compiled
#                                               into libApp)
#   share/applications/chat.vesk.Talvo.desktop  the menu entry
#   share/metainfo/chat.vesk.Talvo.metainfo.xml AppStream data for software centres
#   share/icons/hicolor/scalable/apps/chat.vesk.Talvo.svg  the logo, as the icon
include(GNUInstallDirs)

set(VESK_APP_ID chat.vesk.Talvo)
set(VESK_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/vesk)
string(TIMESTAMP VESK_RELEASE_DATE "%Y-%m-%d" UTC)

get_property(vesk_platform_libraries GLOBAL PROPERTY VESK_PLATFORM_LIBRARIES)
install(TARGETS talvo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS AppLibrary ${vesk_platform_libraries}
  LIBRARY DESTINATION ${VESK_PRIVATE_LIBDIR} NAMELINK_SKIP)

configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/${VESK_APP_ID}.desktop.in
  ${PROJECT_BINARY_DIR}/packaging/${VESK_APP_ID}.desktop @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/${VESK_APP_ID}.metainfo.xml.in
  ${PROJECT_BINARY_DIR}/packaging/${VESK_APP_ID}.metainfo.xml @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/${VESK_APP_ID}.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_BINARY_DIR}/packaging/${VESK_APP_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${PROJECT_SOURCE_DIR}/assets/app/app_logo.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${VESK_APP_ID}.svg)

# The .deb: `cpack -G DEB` in a release build folder.
set(CPACK_PACKAGE_NAME talvo)
set(CPACK_PACKAGE_VENDOR "Vesk")
set(CPACK_PACKAGE_CONTACT "Vesk developers <dev@vesk.chat>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop client of the Vesk GPT chat service")
set(CPACK_PACKAGE_DESCRIPTION
  "Sign in with an e-mail address and a password, chat with a GPT service whose \
replies stream in, manage the balance, rate plan, transactions and top-ups, and \
read a guide on writing good prompts.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://vesk.chat")
# Libraries linked in are found by dpkg-shlibdeps; what is only loaded at run
# time must be named: Qt's X11 platform plug-in (no window without it) and the
# CA certificates the TLS connections are checked against, and Qt's own
# Russian texts (context menus, standard buttons), or they stay in English in
# an interface that is Russian throughout. The secret store
# keeps a sign-in between runs; without it the person signs in each time.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-translations-l10n, ca-certificates")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-roboto, fonts-dejavu-core, gnome-keyring | keepassxc, xdg-utils")
include(CPack)
