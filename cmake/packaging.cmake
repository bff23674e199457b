# SPDX-License-Identifier: GPL-2.0-or-later
# The Debian package, made by CPack from the "deb" component: the module and
# its locale files where Debian's own OBS plug-in packages keep theirs. The
# component is left out of a plain `cmake --install`, which stays the per-user
# plug-in folder.
set(QEL_PACKAGE_MAINTAINER "${QEL_AUTHOR} <packages@kelvarin.invalid>" CACHE STRING "Maintainer of the Debian package")

set(_qel_libdir lib)
if(CMAKE_LIBRARY_ARCHITECTURE)
	string(APPEND _qel_libdir "/${CMAKE_LIBRARY_ARCHITECTURE}")
endif()
set(_qel_docdir share/doc/${QEL_MODULE_ID})

install(TARGETS qel-for-obs LIBRARY DESTINATION ${_qel_libdir}/obs-plugins COMPONENT deb EXCLUDE_FROM_ALL)
install(DIRECTORY locale/ DESTINATION share/obs/obs-plugins/${QEL_MODULE_ID}/locale COMPONENT deb EXCLUDE_FROM_ALL
	FILES_MATCHING PATTERN "*.ini")
install(FILES ${QEL_MANIFEST} DESTINATION share/obs/obs-plugins/${QEL_MODULE_ID} COMPONENT deb EXCLUDE_FROM_ALL)
# Debian wants the changelog compressed; gzip -n keeps its bytes the same on every build.
find_program(QEL_GZIP gzip REQUIRED)
configure_file(packaging/changelog.in changelog @ONLY)
add_custom_command(OUTPUT changelog.gz
	COMMAND ${QEL_GZIP} -9nkf changelog
	DEPENDS ${PROJECT_BINARY_DIR}/changelog
	VERBATIM)
add_custom_target(qel-deb-changelog ALL DEPENDS changelog.gz)
install(FILES packaging/copyright ${PROJECT_BINARY_DIR}/changelog.gz DESTINATION ${_qel_docdir} COMPONENT deb
	EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${QEL_MODULE_ID})
set(CPACK_PACKAGE_VENDOR ${QEL_AUTHOR})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};deb;/")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QEL_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "obs-studio (>= 31.1.1)")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "show clock of a Kelvarin Timer service inside OBS Studio")
set(CPACK_PACKAGE_DESCRIPTION "${QEL_LONG_DESCRIPTION}")
include(CPack)
