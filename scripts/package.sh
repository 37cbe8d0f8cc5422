#!/usr/bin/env bash
# Builds the two Debian packages (mailclient with mailctl, securemaild) in an
# optimised tree of their own, build-package/, and checks them with lintian.
# The .deb files end up in build-package/.
#
#     scripts/package.sh            then: sudo apt install ./build-package/*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
BUILD_DIR=${PACKAGE_BUILD_DIR:-build-package}
# The compiler flags of the everyday build (optimised, no assertions; the
# debug information is stripped when packing), so the compiler cache serves
# both; Debian's hardening of the linked programs comes with the link flags.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
export LDFLAGS
# Only the shipped programs: no tests, and installing does not build them.
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DBUILD_TESTING=OFF -DMAILCLIENT_BUILD_TREE_ASSETS=OFF -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)" --target apps
rm -f "$BUILD_DIR"/*.deb
(cd "$BUILD_DIR" && cpack -G DEB >/dev/null)
ls "$BUILD_DIR"/*.deb
# Errors fail the build; warnings are shown.
lintian --fail-on error "$BUILD_DIR"/*.deb
