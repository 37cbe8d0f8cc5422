#!/usr/bin/env bash
# Installs a build into a throw-away prefix and runs the installed mailctl:
# the files land where a Debian system looks for them, and the installed
# program takes its pictures and catalogues from beside itself, not from the
# build tree it came from.
#
#     check_install.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Under DESTDIR, as a package is made: the prefix the tree was configured
# with, inside the throw-away folder.
configured=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
prefix=$work$configured
DESTDIR=$work cmake --install "$build" >/dev/null
etc=$prefix/etc
[ "$configured" = /usr ] && etc=$work/etc

fail=0
expect() { # PATH...
    for p in "$@"; do
        [ -e "$prefix/$p" ] || { echo "not installed: $p"; fail=1; }
    done
}
expect bin/mailclient bin/mailctl bin/securemaild \
    share/mailclient/Skin/tervalin_logo1.png share/mailclient/language/lang_EN.qm \
    share/mailclient/language/lang_CH.qm share/mailclient/language/lang_TC.qm \
    share/mailclient/help/help_EN.html \
    share/applications/mailclient.desktop \
    share/icons/hicolor/16x16/apps/mailclient.png share/icons/hicolor/48x48/apps/mailclient.png \
    share/icons/hicolor/256x256/apps/mailclient.png share/icons/hicolor/scalable/apps/mailclient.svg \
    lib/systemd/system/securemaild.service \
    share/man/man1/mailctl.1.gz share/man/man1/mailclient.1.gz share/man/man8/securemaild.8.gz \
    share/bash-completion/completions/mailctl
[ -e "$etc/mailclient/securemaild.ini" ] || { echo "not installed: $etc/mailclient/securemaild.ini"; fail=1; }
# Nothing of the build tree is left in the stamp files' place.
if find "$work" -name .stamp | grep -q .; then echo "build stamps installed"; fail=1; fi

# Each icon is drawn at the size its folder says.
for size in 16 22 24 32 48 64 128 256; do
    got=$(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print("%dx%d" % struct.unpack(">II", d[16:24]))' \
        "$prefix/share/icons/hicolor/${size}x${size}/apps/mailclient.png" 2>/dev/null || echo missing)
    [ "$got" = "${size}x${size}" ] || { echo "icon ${size}x${size} is $got"; fail=1; }
done

profile=$work/profile
unset MAILCLIENT_ASSETS
MAILCLIENT_HOME=$profile "$prefix/bin/mailctl" account list >/dev/null
skin=$(readlink "$profile/Skin" || true)
case $skin in
    "$prefix"/bin/../share/mailclient/Skin | "$prefix"/share/mailclient/Skin) ;;
    *) echo "the installed mailctl links its profile to \"$skin\", not to $prefix/share/mailclient/Skin"; fail=1 ;;
esac

# Completion offers the commands, and the profile's accounts where an
# address goes.
echo secret | MAILCLIENT_HOME=$profile "$prefix/bin/mailctl" account add bob@example.org \
    --pop pop.example.org:995 --smtp smtp.example.org:465 --no-login-test >/dev/null
complete_words() { # WORDS... (the last is the one being completed)
    MAILCLIENT_HOME=$profile PATH=$prefix/bin:$PATH bash -c '
        source /usr/share/bash-completion/bash_completion
        source "$0"
        COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
        COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
        _mailctl mailctl "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        printf "%s\n" "${COMPREPLY[@]}"' "$prefix/share/bash-completion/completions/mailctl" "$@"
}
got=$(complete_words mailctl rec)
[ "$got" = receive ] || { echo "completing \"rec\" gave \"$got\""; fail=1; }
got=$(complete_words mailctl receive "")
[ "$got" = bob@example.org ] || { echo "completing an address gave \"$got\""; fail=1; }
got=$(complete_words mailctl contacts bob@example.org up)
[ "$got" = update ] || { echo "completing a contacts verb gave \"$got\""; fail=1; }
exit $fail
