# Installing the app. Under the prefix:
#   lib/tovra-desktop/Tovra.app/          the bundle, relocatable, replaced whole by an update:
#     bin/tovra-desktop                   the shell (never with test hooks)
#     bin/Tovra                           the engine beside it (TOVRA_ENGINE, or the stand-in)
#     lib/standin/                        the stand-in engine's scripts, when it is the engine
#     share/applications, share/icons     the desktop entry and the icon
#   bin/tovra-desktop                     a link to the bundle's program
#   share/applications, share/icons       the registered desktop entry (scheme "tovra") and icon
# `cmake --install` into a person's prefix (~/.local) also makes the desktop see it; the Debian
# package (cpack -G DEB) leaves that to dpkg's triggers.

# Folders made by an install are 0755 whatever the umask of whoever installs, as install(FILES)
# gives files 0644.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)

set(TOVRA_ENGINE "" CACHE FILEPATH "The engine to ship beside the shell; empty ships the stand-in engine")
set(TOVRA_APP_ID se.quellmark.tovraapp)
set(TOVRA_BUNDLE_DIR lib/tovra-desktop/Tovra.app)

install(TARGETS ${TOVRA_INSTALLED_PROGRAM} RUNTIME DESTINATION ${TOVRA_BUNDLE_DIR}/bin)
# Without the compilers' notes (.comment), as Debian's own packaging strips them.
install(CODE "
  execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${TOVRA_BUNDLE_DIR}/bin/tovra-desktop\" RESULT_VARIABLE removed)
  if(NOT removed EQUAL 0)
    message(FATAL_ERROR \"objcopy could not remove .comment from the program\")
  endif()
")

if(TOVRA_ENGINE)
  install(PROGRAMS ${TOVRA_ENGINE} DESTINATION ${TOVRA_BUNDLE_DIR}/bin RENAME Tovra)
else()
  file(GLOB standin_scripts ${PROJECT_SOURCE_DIR}/tools/standin/*.py)
  install(FILES ${standin_scripts} DESTINATION ${TOVRA_BUNDLE_DIR}/lib/standin)
  install(PROGRAMS ${PROJECT_SOURCE_DIR}/cmake/standin-sidecar.sh DESTINATION ${TOVRA_BUNDLE_DIR}/bin RENAME Tovra)
endif()

set(desktop_entry ${PROJECT_SOURCE_DIR}/config/desktop/${TOVRA_APP_ID}.desktop)
set(icons ${PROJECT_SOURCE_DIR}/config/icons)
set(package_files ${PROJECT_SOURCE_DIR}/config/package)
# The desktop's copies only: nothing reads a second set inside the bundle.
install(FILES ${icons}/${TOVRA_APP_ID}.svg DESTINATION share/icons/hicolor/scalable/apps)
foreach(size 32 128 256)
  install(FILES ${icons}/${TOVRA_APP_ID}-${size}.png
    DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME ${TOVRA_APP_ID}.png)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/config/desktop/${TOVRA_APP_ID}.metainfo.xml DESTINATION share/metainfo)
install(FILES ${package_files}/copyright DESTINATION share/doc/tovra-desktop)
install(FILES ${package_files}/lintian-overrides DESTINATION share/lintian/overrides RENAME tovra-desktop)
# The changelog and the manual page compressed as Debian wants them (gzip -9n: no name, no time).
install(CODE "
  foreach(pair \"changelog;share/doc/tovra-desktop/changelog.gz\" \"tovra-desktop.1;share/man/man1/tovra-desktop.1.gz\")
    list(GET pair 0 from)
    list(GET pair 1 to)
    set(to \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${to}\")
    get_filename_component(folder \"\${to}\" DIRECTORY)
    file(MAKE_DIRECTORY \"\${folder}\")
    execute_process(COMMAND gzip -9n -c \"${package_files}/\${from}\" OUTPUT_FILE \"\${to}\" RESULT_VARIABLE zipped)
    if(NOT zipped EQUAL 0)
      message(FATAL_ERROR \"gzip failed on \${from}\")
    endif()
    file(CHMOD \"\${to}\" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    message(STATUS \"Installing: \${to}\")
  endforeach()
")
# The menu-bar item's symbolic icon, found beside the program as share/tovra-desktop/icons.
install(FILES ${icons}/tovra-tray-symbolic.svg DESTINATION ${TOVRA_BUNDLE_DIR}/share/tovra-desktop/icons)

# The registered entry names the installed program by its full path, which is known only when
# installing (`cmake --install --prefix` may change it).
install(CODE "
  set(TOVRA_APP_ID \"${TOVRA_APP_ID}\")
  set(TOVRA_BUNDLE_DIR \"${TOVRA_BUNDLE_DIR}\")
  set(TOVRA_DESKTOP_ENTRY \"${desktop_entry}\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/register.cmake\")
")

# The Debian package: cpack -G DEB in a build folder.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tovra-desktop)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "personal app that your own agent builds")
# The long description; CPack puts the summary above it as the synopsis, indents the rest and
# marks the blank line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The Tovra App is a personal app that your own AI agent builds and keeps
extending: views, actions, jobs, stored collections and connectors to
outside services, laid out in one window.

This package holds the desktop app: it starts the app's engine beside it,
shows the app in WebKitGTK, and answers the engine's requests for the
person's calendars, reminders and contacts, photos, location and granted
folders, asking the person first. It adds notifications, a menu-bar item,
sign-in links (tovra://) and a login unit that keeps the app running.")
set(TOVRA_PACKAGE_MAINTAINER "Quellmark <tovra-desktop@quellmark.se>" CACHE STRING "The package's Maintainer field")
set(CPACK_PACKAGE_CONTACT "${TOVRA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The libraries a feature opens at its first use (libcurl when the updater first fetches, the others
# in src/lazy_library's users): the linker's list of libraries lacks them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4, libarchive13, libayatana-appindicator3-1, libical3, libplist3, libexif12, libheif1, libgeocode-glib-2-0, libgeoclue-2-0, heif-gdk-pixbuf, webp-pixbuf-loader, evolution-data-server, libecal-2.0-2, libebook-1.2-21, libedataserver-1.2-27")
if(NOT TOVRA_ENGINE)
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", python3")
  set(TOVRA_STANDIN_DIR ${CPACK_PACKAGING_INSTALL_PREFIX}/${TOVRA_BUNDLE_DIR}/lib/standin)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/package-prerm.in ${CMAKE_BINARY_DIR}/packaging/prerm @ONLY)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/packaging/prerm)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-color-emoji, fonts-noto-cjk")  # the page's font stacks name them: emoji, Korean, Chinese, Japanese
# Reproducible: times from SOURCE_DATE_EPOCH (cmake/package-config.cmake.in), xz (whose stream
# carries no time, unlike gzip's header).
execute_process(COMMAND dpkg-parsechangelog -l ${package_files}/changelog -STimestamp
  OUTPUT_VARIABLE TOVRA_CHANGELOG_TIME OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT TOVRA_CHANGELOG_TIME MATCHES "^[0-9]+$")
  set(TOVRA_CHANGELOG_TIME 0)
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/package-config.cmake.in ${CMAKE_BINARY_DIR}/packaging/config.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/packaging/config.cmake)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Modes and the Installed-Size as Debian's own packaging makes them (cmake/package-fixup.cmake).
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package-fixup.cmake)
include(CPack)
