#!/usr/bin/env bash
# Installs what the station needs to build, run and test on Debian 12.
set -euo pipefail
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# The package and tools/package-test.sh: dpkg-dev (dpkg-shlibdeps), binutils
# (strip, objcopy, readelf, objdump), file, lintian, desktop-file-utils,
# appstream, python3-debian (reads the copyright); xvfb and xdotool for its
# windowed runs; setpriv and unshare come with util-linux.
# dbus-x11 and at-spi2-core as on a desktop: with them libdbus starts a
# session bus for an X display, which the tests must keep from happening.
# owserver is a peer in bench/owire_bench (its passive adapter on the
# emulator); the package also enables a service of its own on port 4304,
# which the bench does not use.
$SUDO apt-get install -y -qq --no-install-recommends \
  g++ cmake ninja-build pkg-config \
  qt6-base-dev qt6-base-dev-tools qt6-translations-l10n libgl-dev \
  qt6-multimedia-dev \
  nlohmann-json3-dev libgtest-dev libgmock-dev libbenchmark-dev \
  libqcustomplot-dev \
  fonts-wine fonts-dejavu-core fontconfig \
  digitemp clang clang-tidy libclang-rt-14-dev \
  dpkg-dev binutils file lintian desktop-file-utils appstream python3-debian xvfb xdotool \
  dbus-x11 at-spi2-core \
  qt6-websockets-dev libqrencode-dev chromium \
  libmosquitto-dev mosquitto mosquitto-clients openssl owserver \
  > /dev/null
