#!/usr/bin/env bash
# Pictures of the main window with mail in it and a mail open in the reading
# pane, of the compose window answering a mail, of the contacts view with
# one contact shown, of the settings dialog and of the security-code prompt,
# in English and in Chinese, for the README. Runs the real program
# under a virtual X server on a throw-away profile.
#
#     scripts/screenshots.sh [BUILD_DIR]      (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
work=$(mktemp -d)
service_up=
cleanup() {
    [ -z "$service_up" ] || MAILCTL=$PWD/$build/cli/mailctl SECUREMAILD=$PWD/$build/service/securemaild \
        scripts/local-service.sh stop "$MAILCLIENT_HOME" >/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
export MAILCLIENT_HOME=$work/profile XDG_CONFIG_HOME=$work/xdg QTWEBENGINE_DISABLE_SANDBOX=1
export MAILCLIENT_ASSETS=$PWD/$build/assets
mkdir -p "$MAILCLIENT_HOME/language" docs
python3 scripts/demo-profile.py "$build/cli/mailctl" "$MAILCLIENT_HOME"

shoot() { # LANG_CODE OUTPUT
    printf '[Default]\nActiveLang=%s\n' "$1" > "$MAILCLIENT_HOME/language/Language.ini"
    xvfb-run -a -s "-screen 0 1320x720x24" bash -c '
        "$0" & pid=$!
        for _ in $(seq 50); do xdotool search --name "." >/dev/null 2>&1 && break; sleep 0.2; done
        sleep 8
        # The window opens centred: 1290x680 at (15, 20). The third mail of
        # the list (the one with attachments).
        xdotool mousemove 415 300 click 1
        sleep 6
        import -window root -crop 1290x680+15+20 "$1"
        kill $pid' "$PWD/$build/app/mailclient" "$2"
}
compose() { # LANG_CODE OUTPUT TEXT REPLY_X (the Reply button's place differs by language)
    printf '[Default]\nActiveLang=%s\n' "$1" > "$MAILCLIENT_HOME/language/Language.ini"
    xvfb-run -a -s "-screen 0 1320x720x24" bash -c '
        "$0" & pid=$!
        for _ in $(seq 50); do xdotool search --name "." >/dev/null 2>&1 && break; sleep 0.2; done
        sleep 4
        # The first mail of the list, then Reply of the tool bar.
        xdotool mousemove 415 215 click 1
        sleep 2
        xdotool mousemove "$3" 92 click 1
        sleep 3
        # The compose window opens centred on the main window (about
        # 900x636 at (215, 42)): type into its editor.
        xdotool mousemove 510 312 click 1
        xdotool type --delay 30 "$2"
        sleep 1
        import -window root -crop 900x640+215+40 "$1"
        kill $pid' "$PWD/$build/app/mailclient" "$2" "$3" "$4"
}
shootmail() { # LANG_CODE OUTPUT Y: the mail at height Y of the list, open in the reading pane
    printf '[Default]\nActiveLang=%s\n' "$1" > "$MAILCLIENT_HOME/language/Language.ini"
    xvfb-run -a -s "-screen 0 1320x720x24" bash -c '
        "$0" & pid=$!
        for _ in $(seq 50); do xdotool search --name "." >/dev/null 2>&1 && break; sleep 0.2; done
        sleep 8
        xdotool mousemove 415 "$2" click 1
        sleep 6
        import -window root -crop 1290x680+15+20 "$1"
        kill $pid' "$PWD/$build/app/mailclient" "$2" "$3"
}
contacts() { # LANG_CODE OUTPUT
    printf '[Default]\nActiveLang=%s\n' "$1" > "$MAILCLIENT_HOME/language/Language.ini"
    xvfb-run -a -s "-screen 0 1320x720x24" bash -c '
        "$0" & pid=$!
        for _ in $(seq 50); do xdotool search --name "." >/dev/null 2>&1 && break; sleep 0.2; done
        sleep 4
        # The contacts button of the header, then the second contact.
        xdotool mousemove 1177 50 click 1
        sleep 3
        xdotool mousemove 415 196 click 1
        sleep 2
        import -window root -crop 1290x680+15+20 "$1"
        kill $pid' "$PWD/$build/app/mailclient" "$2"
}
# The contacts live on a secure mail service of this machine.
export MAILCTL=$PWD/$build/cli/mailctl SECUREMAILD=$PWD/$build/service/securemaild
scripts/local-service.sh start "$MAILCLIENT_HOME" >/dev/null
service_up=1
demo=alice@example.org
"$MAILCTL" service enroll "$demo" </dev/null >/dev/null
# A locked mail: the list shows who sent it and when, nothing of its content.
"$MAILCTL" lock "$demo" demo-6 >/dev/null
while IFS='|' read -r mail name; do
    "$MAILCTL" contacts "$demo" add "$mail" "$name" >/dev/null
done <<'CONTACTS'
bob@example.org|Bob Chen
wang@example.cn|王小明
carol@example.org|Carol Diaz
li.na@example.cn|李娜
dave@example.net|Dave Miller
news@7seas.example|7seas Travel
CONTACTS

dialog() { # WINDOW LANG_CODE OUTPUT: one dialog of the program, by the uishot tool
    xvfb-run -a -s "-screen 0 1320x720x24" "$PWD/$build/tools/uishot/uishot" "$1" "$PWD/$3" "$2"
}
shoot lang_EN docs/mail-view-en.png
shoot lang_CH docs/mail-view-ch.png
compose lang_EN docs/compose-en.png "Friday works for me. See you at noon!" 283
compose lang_CH docs/compose-ch.png "周五可以，中午见！" 245
contacts lang_EN docs/contacts-en.png
contacts lang_CH docs/contacts-ch.png
# OpenPGP: a signed and encrypted mail (the first of the list), a bad
# signature (the fourth), and the contact whose key changed (li.na, second).
shootmail lang_EN docs/openpgp-signed-en.png 215
shootmail lang_CH docs/openpgp-signed-ch.png 215
shootmail lang_EN docs/openpgp-bad-signature-en.png 342
shootmail lang_CH docs/openpgp-bad-signature-ch.png 342
contacts lang_EN docs/openpgp-key-changed-en.png
contacts lang_CH docs/openpgp-key-changed-ch.png
dialog settings-account lang_EN docs/settings-en.png
dialog settings-account lang_CH docs/settings-ch.png
dialog security-code lang_EN docs/security-code-en.png
dialog security-code lang_CH docs/security-code-ch.png
# An IMAP account on a profile of its own: the folders as its server keeps
# them, the server's Sent open with a mail shown. No server is asked.
imapshot() { # LANG_CODE OUTPUT
    printf '[Default]\nActiveLang=%s\n' "$1" > "$IMAP_HOME/language/Language.ini"
    MAILCLIENT_HOME=$IMAP_HOME xvfb-run -a -s "-screen 0 1320x720x24" bash -c '
        "$0" & pid=$!
        for _ in $(seq 50); do xdotool search --name "." >/dev/null 2>&1 && break; sleep 0.2; done
        sleep 8
        # Sent in the folder tree, then the first mail of its list.
        xdotool mousemove 110 277 click 1
        sleep 3
        xdotool mousemove 415 215 click 1
        sleep 6
        import -window root -crop 1290x680+15+20 "$1"
        kill $pid' "$PWD/$build/app/mailclient" "$2"
}
IMAP_HOME=$work/imap-profile
mkdir -p "$IMAP_HOME/language"
python3 scripts/demo-profile.py "$build/cli/mailctl" "$IMAP_HOME" --imap
imapshot lang_EN docs/imap-account-en.png
imapshot lang_CH docs/imap-account-ch.png
# The same program on a screen of twice the density: pictures, icons and the
# frameless borders must stay sharp and in proportion.
dialog2x() { # WINDOW LANG_CODE OUTPUT
    QT_SCALE_FACTOR=2 xvfb-run -a -s "-screen 0 3200x2000x24" "$PWD/$build/tools/uishot/uishot" "$1" "$PWD/$3" "$2"
}
dialog2x about lang_EN docs/about-2x-en.png
dialog2x about lang_CH docs/about-2x-ch.png
dialog2x login lang_EN docs/login-2x-en.png
dialog2x login lang_CH docs/login-2x-ch.png
echo "wrote docs/mail-view-en.png docs/mail-view-ch.png docs/compose-en.png docs/compose-ch.png" \
    "docs/contacts-en.png docs/contacts-ch.png"
echo "wrote docs/settings-en.png docs/settings-ch.png docs/security-code-en.png docs/security-code-ch.png"
echo "wrote docs/about-2x-en.png docs/about-2x-ch.png docs/login-2x-en.png docs/login-2x-ch.png"
echo "wrote docs/imap-account-en.png docs/imap-account-ch.png"
echo "wrote docs/openpgp-signed-en.png docs/openpgp-signed-ch.png docs/openpgp-bad-signature-en.png" \
    "docs/openpgp-bad-signature-ch.png docs/openpgp-key-changed-en.png docs/openpgp-key-changed-ch.png"
