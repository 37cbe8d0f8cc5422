#!/usr/bin/env bash
# Pictures of the main window with mail in it and a mail open in the reading
# pane, in English and in Chinese, for the README. Runs the real program
# under a virtual X server on a throw-away profile.
#
#     scripts/screenshots.sh [BUILD_DIR]      (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export MAILCLIENT_HOME=$work/profile XDG_CONFIG_HOME=$work/xdg QTWEBENGINE_DISABLE_SANDBOX=1
export MAILCLIENT_ASSETS=$PWD/$build/assets
mkdir -p "$MAILCLIENT_HOME/language" docs
python3 scripts/demo-profile.py "$build/cli/mailctl" "$MAILCLIENT_HOME"

shoot() { # LANG_CODE OUTPUT
    printf '[Default]\nActiveLang=%s\n' "$1" > "$MAILCLIENT_HOME/language/Language.ini"
    xvfb-run -a -s "-screen 0 1320x720x24" bash -c '
        "$0" & pid=$!
        for _ in $(seq 50); do xdotool search --name "." >/dev/null 2>&1 && break; sleep 0.2; done
        sleep 4
        # The third mail of the list (the one with attachments).
        xdotool mousemove 400 280 click 1
        sleep 3
        import -window root -crop 1300x690+0+0 "$1"
        kill $pid' "$PWD/$build/app/mailclient" "$2"
}
shoot lang_EN docs/mail-view-en.png
shoot lang_CH docs/mail-view-ch.png
echo "wrote docs/mail-view-en.png docs/mail-view-ch.png"
