#!/usr/bin/env bash
# Installs, builds and starts the mail client. The profile folder is
# $MAILCLIENT_HOME, else ~/.local/share/Mail Client/mailclient.
#
# Without a configured secure mail service (SecureService/BaseUrl empty) a
# local one is started for the profile and stopped when the client exits
# (see scripts/local-service.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh --apps
profile=$(dirname "$(build/cli/mailctl config path)")
stop_service() { scripts/local-service.sh stop "$profile" || true; }
trap stop_service EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
scripts/local-service.sh start "$profile" >/dev/null \
  || echo "run.sh: no local secure mail service; secure features stay off" >&2
if [ "$(id -u)" -eq 0 ]; then
  echo "run.sh: running as root: the web engine's sandbox cannot run for root, so mail is shown without it;" \
       "start as an ordinary user to keep it" >&2
  export QTWEBENGINE_DISABLE_SANDBOX=1
fi
build/app/mailclient "$@"
