# Installing and packaging on Linux: `cmake --install` lays out the programs,
# the menu entry, the icon, the manual pages and the notices as a desktop
# expects them; `cpack` turns the same layout into a .deb and a .tar.gz.
# The Windows programs ship as single .exe files and the fuzz build ships
# nothing, so neither gets install rules.
if(WIN32 OR VASK_FUZZ)
  return()
endif()

include(GNUInstallDirs)

# Debian's name for the package and its documentation folder, not the CMake
# project's ("vask").
set(VASK_PACKAGE_NAME vaskpatcher)
set(VASK_INSTALL_DOCDIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/${VASK_PACKAGE_NAME}")
set(VASK_PACKAGE_MAINTAINER "The Vask Patcher authors <vaskpatcher@example.org>" CACHE STRING
    "Maintainer named in the .deb and its changelog")
# The changelog's date is fixed per version so that two builds of one
# version make the same package.
set(VASK_PACKAGE_DATE "Thu, 01 Jan 2026 00:00:00 +0000" CACHE STRING
    "Date of the changelog entry of this version (RFC 5322)")

# The three programs go to bin/, their manual pages to section 1.
set(vask_man_pages)
foreach(program vaskpatcher vaskpatcher-cli vaskpack)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    list(APPEND vask_man_pages ${program}.1)
  endif()
endforeach()

# The menu entry and the icon belong to the window; its taskbar progress
# names this same desktop id (src/ui/qt/launcher_entry.h).
if(TARGET vaskpatcher)
  install(FILES packaging/vaskpatcher.desktop DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications)
  foreach(size 16 24 32 48 64 128 256)
    install(FILES packaging/icon/vaskpatcher-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/${size}x${size}/apps
            RENAME vaskpatcher.png)
  endforeach()
endif()

# Manual pages and the changelog go in gzip-compressed, as Debian wants
# them; -n keeps the name and time stamp out, so the bytes depend only on
# the text.
find_program(VASK_GZIP gzip REQUIRED)
set(vask_package_dir "${CMAKE_BINARY_DIR}/packaging")
set(vask_compressed)
foreach(page ${vask_man_pages})
  string(REGEX REPLACE ".*\\." "" section ${page})
  configure_file(packaging/man/${page} "${vask_package_dir}/man/${page}" @ONLY)
  add_custom_command(
    OUTPUT "${vask_package_dir}/man/${page}.gz"
    COMMAND "${VASK_GZIP}" -9 -n -f -k "${vask_package_dir}/man/${page}"
    DEPENDS "${vask_package_dir}/man/${page}"
    VERBATIM)
  list(APPEND vask_compressed "${vask_package_dir}/man/${page}.gz")
  install(FILES "${vask_package_dir}/man/${page}.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()

set(VASK_PACKAGE_VERSION ${PROJECT_VERSION})
configure_file(packaging/deb/changelog.in "${vask_package_dir}/changelog" @ONLY)
add_custom_command(
  OUTPUT "${vask_package_dir}/changelog.gz"
  COMMAND "${VASK_GZIP}" -9 -n -f -k "${vask_package_dir}/changelog"
  DEPENDS "${vask_package_dir}/changelog"
  VERBATIM)
list(APPEND vask_compressed "${vask_package_dir}/changelog.gz")
add_custom_target(vask_package_docs ALL DEPENDS ${vask_compressed})

install(FILES README.md LICENSE THIRD-PARTY-NOTICES packaging/deb/copyright
              "${vask_package_dir}/changelog.gz"
        DESTINATION ${VASK_INSTALL_DOCDIR})

# --- CPack: scripts/package_check.sh builds and checks both ------------------
set(CPACK_PACKAGE_NAME ${VASK_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Vask Patcher authors")
set(CPACK_PACKAGE_CONTACT "${VASK_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "skinnable patcher for game clients with GRF archives")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")
set(CPACK_SYSTEM_NAME "Linux-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_STRIP_FILES ON)
# Directories made for the package get 0755 whatever the builder's umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VASK_PACKAGE_MAINTAINER}")
# "net": what the programs do is fetch over the network; Debian's "games"
# section would want them in /usr/games, away from the operator's tool.
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries' packages come from what the programs link (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The summary line comes from CPACK_PACKAGE_DESCRIPTION_SUMMARY.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Vask Patcher keeps a game client up to date: it shows the operator's skin,
fetches the patch list over HTTP, FTP or file://, merges every new patch
into the game's GRF archive or client folder, and starts the game.
.
This package holds the patcher with its window (vaskpatcher), the same
patcher for a terminal (vaskpatcher-cli) and the operator's tool that
builds configuration archives, GRF archives and patches (vaskpack).")

include(CPack)
