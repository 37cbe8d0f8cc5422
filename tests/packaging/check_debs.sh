#!/usr/bin/env bash
# Cuts both Debian packages from a build tree, checks them with lintian and
# installs them with apt into a fresh Debian root (debootstrap, minbase),
# as a user would with `apt install ./FILE.deb`; then runs the installed
# programs there, the window under a virtual X server with a screenshot.
#
#     check_debs.sh BUILD_DIR
#
# The fresh root is made once and kept in BUILD_DIR/packaging-root/base with
# the downloaded packages, so later runs copy it (to /var/tmp) instead of
# fetching it. The
# screenshot is left in BUILD_DIR/packaging-root/mailclient.png.
set -euo pipefail
# A fresh root needs root (chroot, mounts) and the tools; without them the
# test is skipped, not failed.
if [ "$(id -u)" -ne 0 ] || ! command -v debootstrap >/dev/null || ! command -v lintian >/dev/null; then
    echo "skipped: needs root, debootstrap and lintian"
    exit 77
fi
build=$(cd "$1" && pwd)
cache=$build/packaging-root
base=$cache/base
# The root the packages go into is made outside the source tree: nothing
# that walks the tree may meet its mounted /proc.
root=$(mktemp -d /var/tmp/mailclient-root.XXXXXX)
debs=$cache/debs
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
mkdir -p "$cache/archives/partial"

mounted=()
xvfb=
cleanup() {
    [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
    local i
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
        umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" 2>/dev/null || true
    done
    # Never delete through a mount that is still there (the host's /dev).
    for m in "${mounted[@]}"; do
        if mountpoint -q "$m"; then
            echo "still mounted: $m; $root is left in place" >&2
            return
        fi
    done
    rm -rf --one-file-system "$root"
}
trap cleanup EXIT
bind() { # SOURCE TARGET
    mkdir -p "$2"
    mount --bind "$1" "$2"
    mounted+=("$2")
}

echo "$(date +%T) == packages"
rm -rf "$debs"
mkdir -p "$debs"
(cd "$build" && cpack -G DEB -B "$debs" >/dev/null)
rm -rf "$debs/_CPack_Packages"
ls "$debs"
client=$(ls "$debs"/mailclient_*.deb)
service=$(ls "$debs"/securemaild_*.deb)

echo "$(date +%T) == lintian"
lintian --fail-on error "$client" "$service"

echo "$(date +%T) == fresh root"
if [ ! -e "$base/.complete" ]; then
    rm -rf "$base"
    debootstrap --variant=minbase bookworm "$base" "$mirror" >/dev/null
    cat >"$base/etc/apt/sources.list" <<SOURCES
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb http://deb.debian.org/debian-security bookworm-security main
SOURCES
    touch "$base/.complete"
fi
cp -a "$base/." "$root/"
bind /proc "$root/proc"
bind /dev "$root/dev"
bind "$cache/archives" "$root/var/cache/apt/archives"
bind /tmp/.X11-unix "$root/tmp/.X11-unix"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mkdir -p "$root/tmp/debs"
cp "$client" "$service" "$root/tmp/debs/"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }
in_root apt-get update -qq
# Without the recommended CJK fonts and toolkit translations, which take
# longer to unpack than everything else: the test is about what the
# packages need, and English needs neither.
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    -o DPkg::Options::=--force-unsafe-io \
    "/tmp/debs/${client##*/}" "/tmp/debs/${service##*/}" >/dev/null

echo "$(date +%T) == installed programs"
fail=0
check() { # WHAT COMMAND...
    local what=$1
    shift
    if ! "$@"; then echo "FAILED: $what"; fail=1; fi
}
version=$(in_root mailctl --version)
check "mailctl --version says the version ($version)" grep -qE '^mailctl [0-9]+\.[0-9]+' <<<"$version"
accounts=$(in_root env MAILCLIENT_HOME=/root/empty mailctl account list)
check "mailctl account list on an empty profile prints nothing" test -z "$accounts"
check "securemaild --help" in_root securemaild --help >/dev/null
check "system user securemaild" in_root getent passwd securemaild >/dev/null
check "settings are a configuration file of the package" \
    grep -qx '/etc/mailclient/securemaild.ini' "$root/var/lib/dpkg/info/securemaild.conffiles"
check "settings readable by the service only" \
    test "$(in_root stat -c '%a %G' /etc/mailclient/securemaild.ini)" = "640 securemaild"
check "unit installed but not enabled" test -e "$root/usr/lib/systemd/system/securemaild.service" -a \
    ! -e "$root/etc/systemd/system/multi-user.target.wants/securemaild.service"
check "manual page of mailctl" test -e "$root/usr/share/man/man1/mailctl.1.gz"
check "bash completion of mailctl" test -e "$root/usr/share/bash-completion/completions/mailctl"

echo "$(date +%T) == window"
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
sleep 2
cat >"$root/tmp/hello.eml" <<'MAIL'
From: Alice <alice@example.org>
To: Bob <bob@example.org>
Subject: Installed from the package
Date: Tue, 15 Dec 2026 10:00:00 +0000
MIME-Version: 1.0
Content-Type: text/plain; charset=utf-8

This mail is shown by the mail client installed from its Debian package.
MAIL
# An account first, so the window opens on the mail instead of the
# new-account dialog.
echo secret | in_root env MAILCLIENT_HOME=/root/profile \
    mailctl account add bob@example.org --pop pop.example.org:995 --smtp smtp.example.org:465 --no-login-test >/dev/null
chroot "$root" env -i PATH=/usr/bin:/bin HOME=/root LANG=C.UTF-8 MAILCLIENT_HOME=/root/profile \
    DISPLAY="$display" QTWEBENGINE_DISABLE_SANDBOX=1 timeout 90 mailclient /tmp/hello.eml >/dev/null 2>&1 &
client_pid=$!
for _ in $(seq 40); do
    DISPLAY=$display xdotool search --onlyvisible --name . >/dev/null 2>&1 && break
    sleep 1
done
# The mail's own window comes after the main window, its body after that.
sleep 8
check "the client shows windows" env DISPLAY="$display" xdotool search --onlyvisible --name . >/dev/null
import -display "$display" -window root "$cache/mailclient.png"
colours=$(convert "$cache/mailclient.png" -format %k info:)
check "the screenshot shows more than a blank screen ($colours colours)" test "$colours" -gt 50
kill "$client_pid" 2>/dev/null || true
wait "$client_pid" 2>/dev/null || true
exit $fail
