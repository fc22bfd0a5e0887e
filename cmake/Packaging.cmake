# Installation and the Debian package: the program, its menu entry and icon,
# the AppStream metainfo, the README with its pictures, the copyright with
# uPlot's notice beside it, a manual page, and the udev rules that
# packaging/udev/ holds.
#
#   cmake --install build --prefix P
#   cd build && cpack -G DEB

include(GNUInstallDirs)

# The package version comes from the program's own version and build, as its
# title shows them ("Селвар v 1.0 (билд 2)" gives 1.0+build2).
file(STRINGS ${CMAKE_SOURCE_DIR}/Src/ConstStruct.h _selvar_build_line REGEX "^constexpr int BuildNumber = [0-9]+")
file(STRINGS ${CMAKE_SOURCE_DIR}/Src/ConstStruct.h _selvar_version_line
     REGEX "^inline constexpr const char. ProgramVersion = \"[0-9.]+\"")
string(REGEX REPLACE "^[^=]*= ([0-9]+).*$" "\\1" SELVAR_BUILD "${_selvar_build_line}")
string(REGEX REPLACE "^[^=]*= \"([0-9.]+)\".*$" "\\1" SELVAR_VERSION "${_selvar_version_line}")
if(NOT SELVAR_BUILD MATCHES "^[0-9]+$" OR NOT SELVAR_VERSION MATCHES "^[0-9.]+$")
  message(FATAL_ERROR "cannot read BuildNumber from Src/ConstStruct.h or ProgramVersion from it")
endif()
if(NOT SELVAR_VERSION STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "ProgramVersion ${SELVAR_VERSION} (Src/ConstStruct.h) differs from the project version ${PROJECT_VERSION}")
endif()
set(SELVAR_PACKAGE_VERSION "${SELVAR_VERSION}+build${SELVAR_BUILD}")

set(_selvar_id org.selvar.Selvar)  # DesktopEntryId in Src/platform/ProgramPath.h
set(_selvar_pkg ${CMAKE_SOURCE_DIR}/packaging)
set(_selvar_out ${CMAKE_BINARY_DIR}/packaging)

configure_file(${_selvar_pkg}/${_selvar_id}.metainfo.xml ${_selvar_out}/${_selvar_id}.metainfo.xml @ONLY)
configure_file(${_selvar_pkg}/changelog ${_selvar_out}/changelog @ONLY)
configure_file(${_selvar_pkg}/selvar.1 ${_selvar_out}/selvar.1 @ONLY)

# Debian keeps the changelog and manual pages compressed, without a time stamp.
find_program(SELVAR_GZIP gzip REQUIRED)
add_custom_command(
  OUTPUT ${_selvar_out}/changelog.gz ${_selvar_out}/selvar.1.gz
  COMMAND ${SELVAR_GZIP} -9nf -k ${_selvar_out}/changelog ${_selvar_out}/selvar.1
  DEPENDS ${_selvar_out}/changelog ${_selvar_out}/selvar.1
  COMMENT "Compressing the changelog and the manual page")
add_custom_target(selvar_packaging_files ALL DEPENDS ${_selvar_out}/changelog.gz ${_selvar_out}/selvar.1.gz)

install(TARGETS selvar RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${_selvar_pkg}/${_selvar_id}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_selvar_out}/${_selvar_id}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(DIRECTORY ${_selvar_pkg}/icons/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${_selvar_pkg}/copyright ${_selvar_out}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The program carries uPlot in its web page; its MIT notice goes with it.
install(FILES ${CMAKE_SOURCE_DIR}/Src/resources/web/uplot/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR}/uplot)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs FILES_MATCHING PATTERN "*.png")
install(FILES ${_selvar_out}/selvar.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# USB serial adapters: whatever rules the source holds.
file(GLOB _selvar_udev_rules CONFIGURE_DEPENDS ${_selvar_pkg}/udev/*.rules)
if(_selvar_udev_rules)
  install(FILES ${_selvar_udev_rules} DESTINATION lib/udev/rules.d)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME selvar)
set(CPACK_PACKAGE_VERSION ${SELVAR_PACKAGE_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "Selvar maintainers <maintainers@selvar.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "temperature monitor of a home distillation column")
# CPack puts the summary in the synopsis line and indents the text below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Selvar polls the DS18B20 and DS18S20 thermometers of a distillation and
rectification column on a 1-Wire bus behind a passive serial adapter once a
second, shows the temperatures of the vent tube, the condenser, the column,
the still and the wash, and keeps a message log on screen and in a file.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Wine's Tahoma fits the window layouts; Qt's own buttons speak Russian
# through the translations. The program starts without either.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wine, fonts-dejavu-core, qt6-translations-l10n")
# The crash texts name the faulting source line from the program's debug
# info: the package strips the program and ships that info detached
# (cmake/SplitDebugInfo.cmake), not thrown away as CPACK_STRIP_FILES would.
set(CPACK_STRIP_FILES OFF)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/SplitDebugInfo.cmake)
set(CPACK_SELVAR_OBJCOPY ${CMAKE_OBJCOPY})
set(CPACK_SELVAR_STRIP ${CMAKE_STRIP})
set(CPACK_SELVAR_READELF ${CMAKE_READELF})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
