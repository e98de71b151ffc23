# The Debian package: `cmake --build <build> --target package` (CPack) makes
# tarvexv8_<version>_amd64.deb in the build folder; scripts/package.sh builds,
# checks and tries it. The programs go to /opt/tarvexv8, since TarvexV8 reads
# its files from the folder of its program file; the tools are linked into
# /usr/bin; systemd runs the server as tarvexv8.service.

set(TARVEX_INSTALL_DIR opt/tarvexv8)
set(TARVEX_PACKAGE_MAINTAINER "TarvexV8 maintainers <tarvexv8@example.org>"
    CACHE STRING "The Maintainer of the Debian package")

install(TARGETS TarvexV8 tarvex-seed tarvex-config RUNTIME DESTINATION ${TARVEX_INSTALL_DIR})
set(tarvex_tools tarvex-seed tarvex-config)
if(TARGET TarvexTest)
  install(TARGETS TarvexTest RUNTIME DESTINATION ${TARVEX_INSTALL_DIR})
  list(APPEND tarvex_tools TarvexTest)
endif()
# Absolute links: they lead from one top-level folder into another.
foreach(tool IN LISTS tarvex_tools)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging/bin)
  file(CREATE_LINK /${TARVEX_INSTALL_DIR}/${tool} ${CMAKE_BINARY_DIR}/packaging/bin/${tool} SYMBOLIC)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/bin/${tool} DESTINATION usr/bin)
endforeach()

install(FILES packaging/tarvexv8.service DESTINATION lib/systemd/system)

# What Debian expects beside every package: its copyright, its changelog
# (compressed; changelog.gz, the package is its own upstream), and what
# lintian is told about the folder in /opt.
set(TARVEX_PACKAGE_VERSION ${PROJECT_VERSION})
string(TIMESTAMP TARVEX_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(packaging/debian/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
find_program(TARVEX_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
                   COMMAND ${TARVEX_GZIP} -9nkf ${CMAKE_BINARY_DIR}/packaging/changelog
                   DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog)
add_custom_target(tarvex_package_docs ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
install(FILES packaging/debian/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
        DESTINATION usr/share/doc/tarvexv8)
install(FILES packaging/debian/lintian-overrides DESTINATION usr/share/lintian/overrides RENAME tarvexv8)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarvexv8)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "TarvexV8")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "server that opens Retail Pro 8 data to other programs")
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "TarvexV8 serves a REST API for customers, inventory, invoices and sales\n"
    "orders (XML, JSON or CSV), a script server for devices, an OpenAPI\n"
    "description of the REST API and Prometheus metrics. It runs as the\n"
    "systemd service tarvexv8. TarvexTest, the REST test client, comes with it.")
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TARVEX_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the programs link, found by dpkg-shlibdeps; adduser for the postinst.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/debian/postinst
    ${CMAKE_SOURCE_DIR}/packaging/debian/prerm
    ${CMAKE_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
