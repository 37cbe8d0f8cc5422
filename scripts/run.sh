#!/usr/bin/env bash
# Installs, builds and starts the mail client. The profile folder is
# $MAILCLIENT_HOME, else ~/.local/share/Mail Client/mailclient.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
exec build/app/mailclient "$@"
