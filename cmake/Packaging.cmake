# The Debian package of the client: `cpack` in a configured build folder writes
# orvane_<version>_amd64.deb from the install rules (scripts/package.sh builds a release one).
# The package installs under CMAKE_INSTALL_PREFIX, the same prefix the executable was built
# for, so the updater recognises the installed executable (ORVANE_INSTALLED_BINDIR).

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "orvane")
set(CPACK_PACKAGE_VENDOR "Plevo")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "岚驿 AI native client for the AI coding agents on your own computers")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "Follow and steer the Codex and Claude sessions that run on your own computers: send\n"
       "messages with images, answer the agents' questions and keep a knowledge library in step\n"
       "across your computers. The client updates itself from signed packages.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ORVANE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${ORVANE_HOMEPAGE}")
# The package holds the executable and the web preview plugin (LIBDIR/orvane, where the executable
# looks for it relative to its own folder). The shared libraries of both (and the web engine's
# helper process, which its library's shlibs name) come from dpkg-shlibdeps; the list below is what the executable uses without linking it:
# OpenSSL's libcrypto, opened on the first cryptographic operation (access/OpenSsl), Qt's
# Chinese texts for the standard dialogs, and pkexec, to which the updater hands a verified
# package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libssl3 (>= 3.0.0), qt6-translations-l10n, pkexec")
# A Secret Service for the session, CJK glyphs, more picture formats, native Wayland, and the
# portal platform theme through which the file choosers are the desktop's own.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager, fonts-noto-cjk, qt6-image-formats-plugins, qt6-wayland, qt6-xdgdesktopportal-platformtheme")

include(CPack)
