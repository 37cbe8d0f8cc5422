#!/usr/bin/env bash
# Installs what building, running and testing need, from Debian's packages only.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git
  # Qt 6
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libqt6sql6-psql
  qt6-webengine-dev qt6-httpserver-dev qt6-websockets-dev qt6-5compat-dev
  qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools qt6-image-formats-plugins
  libgl-dev
  # mail component, transport, crypto
  libgmime-3.0-dev libcurl4-openssl-dev libssl-dev openssl ca-certificates
  # OpenPGP, and GnuPG as the tests' OpenPGP peer
  librnp-dev gnupg
  # real peers for the tests and the benchmark
  dovecot-core dovecot-pop3d dovecot-lmtpd postfix mpop python3
  postgresql
  # IMAP accounts: Dovecot's IMAP as the test peer
  dovecot-imapd
  # bench/imap_bench.py: mbsync, the IMAP peer it is measured against
  isync
  # deploy/local-cluster.sh: the service behind a balancer on a replicated store
  haproxy patroni etcd-server
  # GUI under test, fonts for Chinese text
  xvfb xauth fonts-noto-cjk
  # the toolkit's own texts (dialogs, context menus) in Chinese
  qt6-translations-l10n
  # scripts/fuzz.sh: libFuzzer and the sanitizer runtimes
  clang libclang-rt-14-dev
  # scripts/screenshots.sh: clicks and screen grabs under Xvfb
  xdotool imagemagick
  # printed mail: the tests read the PDF's text and pictures
  poppler-utils
  # desktop notices: the tests run a session bus of their own
  dbus
  # scripts/package.sh and the packaging test: Debian packages, checked and
  # installed into a fresh root
  dpkg-dev fakeroot lintian debootstrap bash-completion
  # the desktop keyring for passwords and tokens, and one for its tests
  qtkeychain-qt6-dev gnome-keyring dbus-x11
  # mail import: formail writes one of the mbox files the tests read
  procmail
  # a DNS server of the tests' own, for finding servers from an address
  python3-dnslib
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
# postfix asks for a site type on install; the tests run their own private instance.
echo "postfix postfix/main_mailer_type select No configuration" | $SUDO debconf-set-selections
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
