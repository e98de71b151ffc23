# The Debian packages: `cmake --build <build> --target package` (CPack) makes
# in the build folder
#   tarvexv8_<version>_amd64.deb          the headless server TarvexV8 and the
#       administrator's tarvex-config (in /usr/sbin), tarvex-seed, the unit
#       tarvexv8.service and the settings template /etc/tarvexv8/tarvexv8.ini
#       (the site's secrets go in secrets.ini beside it, which postinst makes);
#       no Qt, no X;
#   tarvexv8-desktop_<version>_amd64.deb  TarvexV8Desktop (the server with its
#       tray icon, forms and monitor) and TarvexTest, on top of the first.
# scripts/package.sh builds, checks and tries them.

set(TARVEX_PACKAGE_MAINTAINER "TarvexV8 maintainers <tarvexv8@example.org>"
    CACHE STRING "The Maintainer of the Debian packages")
# A rebuild of the same sources gets a higher one (scripts/package.sh tries an upgrade).
set(TARVEX_PACKAGE_VERSION "${PROJECT_VERSION}" CACHE STRING "The version of the Debian packages")

set(tarvex_manual ${CMAKE_BINARY_DIR}/packaging/man)
find_program(TARVEX_GZIP gzip REQUIRED)
# Each manual page and changelog compressed as Debian has them (no name or time in the header).
function(tarvex_gzip source target)
  add_custom_command(OUTPUT ${target} COMMAND ${TARVEX_GZIP} -9nc ${source} > ${target} DEPENDS ${source})
endfunction()

set(tarvex_package_files)
foreach(page TarvexV8.8 tarvex-config.8 tarvex-seed.1 TarvexV8Desktop.1 TarvexTest.1)
  tarvex_gzip(${CMAKE_SOURCE_DIR}/packaging/man/${page} ${tarvex_manual}/${page}.gz)
  list(APPEND tarvex_package_files ${tarvex_manual}/${page}.gz)
endforeach()

string(TIMESTAMP TARVEX_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
foreach(package tarvexv8 tarvexv8-desktop)
  set(TARVEX_PACKAGE_NAME ${package})
  configure_file(packaging/debian/changelog.in ${CMAKE_BINARY_DIR}/packaging/${package}/changelog @ONLY)
  tarvex_gzip(${CMAKE_BINARY_DIR}/packaging/${package}/changelog ${CMAKE_BINARY_DIR}/packaging/${package}/changelog.gz)
  list(APPEND tarvex_package_files ${CMAKE_BINARY_DIR}/packaging/${package}/changelog.gz)
endforeach()
add_custom_target(tarvex_package_docs ALL DEPENDS ${tarvex_package_files})

# The server package.
# tarvex-config works on root's settings: a tool of the administrator's.
install(TARGETS TarvexV8 tarvex-config RUNTIME DESTINATION usr/sbin COMPONENT server)
install(TARGETS tarvex-seed RUNTIME DESTINATION usr/bin COMPONENT server)
install(FILES packaging/tarvexv8.service DESTINATION lib/systemd/system COMPONENT server)
# A conffile; the template holds no secret (the site's go in secrets.ini, no
# package's file, so that no upgrade's prompt shows them), and postinst makes
# it root:tarvexv8 0640 all the same.
install(FILES packaging/tarvexv8.ini DESTINATION etc/tarvexv8 COMPONENT server)
install(FILES ${tarvex_manual}/TarvexV8.8.gz ${tarvex_manual}/tarvex-config.8.gz
        DESTINATION usr/share/man/man8 COMPONENT server)
install(FILES ${tarvex_manual}/tarvex-seed.1.gz DESTINATION usr/share/man/man1 COMPONENT server)
install(FILES packaging/debian/copyright ${CMAKE_BINARY_DIR}/packaging/tarvexv8/changelog.gz
        DESTINATION usr/share/doc/tarvexv8 COMPONENT server)

# The desktop package.
set(tarvex_desktop_programs)
foreach(program TarvexV8Desktop TarvexTest)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION usr/bin COMPONENT desktop)
    install(FILES ${tarvex_manual}/${program}.1.gz DESTINATION usr/share/man/man1 COMPONENT desktop)
    list(APPEND tarvex_desktop_programs ${program})
  endif()
endforeach()
if(tarvex_desktop_programs)
  install(FILES packaging/debian/copyright ${CMAKE_BINARY_DIR}/packaging/tarvexv8-desktop/changelog.gz
          DESTINATION usr/share/doc/tarvexv8-desktop COMPONENT desktop)
  set(CPACK_COMPONENTS_ALL server desktop)
else()
  set(CPACK_COMPONENTS_ALL server)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_PACKAGE_NAME tarvexv8)
set(CPACK_PACKAGE_VERSION ${TARVEX_PACKAGE_VERSION})
set(CPACK_PACKAGE_VENDOR "TarvexV8")
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TARVEX_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the programs link, found by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME tarvexv8)
set(CPACK_DEBIAN_SERVER_FILE_NAME DEB-DEFAULT)
string(CONCAT CPACK_COMPONENT_SERVER_DESCRIPTION "server that opens Retail Pro 8 data to other programs\n"
    "TarvexV8 serves a REST API for customers, inventory, invoices and sales\n"
    "orders (XML, JSON or CSV), a script server for devices, an OpenAPI\n"
    "description of the REST API and Prometheus metrics. It runs headless as\n"
    "the systemd service tarvexv8, with its settings in /etc/tarvexv8, its state\n"
    "in /var/lib/tarvexv8 and its logs in /var/log/tarvexv8. tarvex-seed writes\n"
    "a demo store; tarvex-config manages the store's users, the encrypted\n"
    "Tarvex.cfg and the limits, and backs the site up and restores it.")
# adduser for the postinst.
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "adduser")
# Mail goes over TLS, checked against the system's trusted roots.
set(CPACK_DEBIAN_SERVER_PACKAGE_RECOMMENDS "ca-certificates")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/debian/postinst
    ${CMAKE_SOURCE_DIR}/packaging/debian/prerm
    ${CMAKE_SOURCE_DIR}/packaging/debian/postrm
    ${CMAKE_SOURCE_DIR}/packaging/debian/conffiles)

set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME tarvexv8-desktop)
set(CPACK_DEBIAN_DESKTOP_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_DESKTOP_PACKAGE_SECTION x11)
string(CONCAT CPACK_COMPONENT_DESKTOP_DESCRIPTION "TarvexV8 with its windows, and the REST test client TarvexTest\n"
    "TarvexV8Desktop is the TarvexV8 server with its tray icon, configuration\n"
    "forms and monitor, for a machine with a desktop. TarvexTest builds REST\n"
    "requests for every resource, sends them over HTTP or HTTPS and shows the\n"
    "answers.")
set(CPACK_DEBIAN_DESKTOP_PACKAGE_DEPENDS "tarvexv8 (= ${TARVEX_PACKAGE_VERSION})")
include(CPack)
