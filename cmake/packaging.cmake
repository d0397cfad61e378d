# Installing and packaging on Linux: both programs and the window's
# resources in <prefix>/lib/zemrak-bot, links to the programs in <prefix>/bin,
# a desktop entry and an icon; "cpack -G DEB" makes the .deb, its
# dependencies named as Debian's packages (dpkg-shlibdeps reads them off the
# programs' libraries).
include(GNUInstallDirs)

install(TARGETS zemrak-cli RUNTIME DESTINATION ${ZEMRAK_INSTALL_PROGRAM_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/zemrak_settings.example.json DESTINATION ${ZEMRAK_INSTALL_PROGRAM_DIR})
set(zemrak_programs zemrak-cli)
if(ZEMRAK_BUILD_GUI)
  install(TARGETS zemrak RUNTIME DESTINATION ${ZEMRAK_INSTALL_PROGRAM_DIR})
  install(DIRECTORY ${CMAKE_BINARY_DIR}/src/gui/resources/ DESTINATION ${ZEMRAK_INSTALL_PROGRAM_DIR}/resources)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/zemrak-bot.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/zemrak-bot.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  list(APPEND zemrak_programs zemrak)
endif()
foreach(program IN LISTS zemrak_programs)
  install(CODE "
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(CREATE_LINK \"../${ZEMRAK_INSTALL_PROGRAM_DIR}/${program}\"
         \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\" SYMBOLIC)")
endforeach()

set(CPACK_PACKAGE_NAME zemrak-bot)
set(CPACK_PACKAGE_VENDOR "Zemrak Bot")
set(CPACK_PACKAGE_CONTACT "Zemrak Bot developers <zemrak-bot@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Alpha market turnover cycles against USDT, with a window and a headless runner")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
# Beside the libraries dpkg-shlibdeps finds: Qt's X11 platform plugin, which
# the window loads at run time; the fonts and Qt's Chinese texts it shows.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk, fonts-noto-color-emoji, qt6-translations-l10n")
include(CPack)
