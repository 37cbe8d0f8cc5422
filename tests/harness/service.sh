#!/usr/bin/env bash
# One secure mail service (securemaild) for the client's tests, next to the
# harness's mail servers: HTTPS on a free loopback port with the harness's
# server certificate (valid for 127.0.0.1 and localhost, signed by the
# harness CA), SQLite in STATE_DIR, verification-code mail through the
# harness's Postfix (submission with STARTTLS, verified against the harness
# CA) into Dovecot, no development switches. STATE_DIR/service.ini tells the
# tests where it is:
#
#   [service]  base_url, ca_file, log, pid
#
#   service.sh start STATE_DIR SECUREMAILD [HARNESS_DIR]   (re)start
#   service.sh stop  STATE_DIR
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
MARKER=.mailclient-service
START_TIMEOUT=${SERVICE_START_TIMEOUT:-30}

die() { echo "service.sh: $*" >&2; exit 1; }
usage() { sed -n 's/^#   \(service.sh\)/\1/p' "${BASH_SOURCE[0]}" >&2; exit 2; }

[ $# -ge 2 ] || usage
CMD=$1
STATE=$(realpath -m -- "$2")
shift 2

# The recorded pid counts only while it still is this state dir's service.
our_pid() {
  local pid
  pid=$(cat "$STATE/securemaild.pid" 2>/dev/null || true)
  [ -n "$pid" ] && [ -r "/proc/$pid/cmdline" ] || return 0
  if tr '\0' ' ' <"/proc/$pid/cmdline" | grep -qF -- "--config $STATE/securemaild.ini"; then
    echo "$pid"
  fi
  return 0
}

stop_service() {
  local pid i
  pid=$(our_pid)
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for i in $(seq 1 50); do
    [ -d "/proc/$pid" ] || break
    sleep 0.1
  done
  [ ! -d "/proc/$pid" ] || kill -KILL "$pid" 2>/dev/null || true
  rm -f "$STATE/securemaild.pid"
}

cmd_start() {
  [ $# -ge 1 ] || usage
  local binary harness
  binary=$(realpath -- "$1")
  harness=${2:-${MAILCLIENT_HARNESS_DIR:-}}
  [ -x "$binary" ] || die "$binary is not an executable"
  [ -f "$harness/harness.ini" ] || die "no harness.ini in '$harness' (start the mail servers first)"
  if [ -e "$STATE/$MARKER" ]; then stop_service; fi
  if [ -d "$STATE" ] && [ -n "$(ls -A "$STATE")" ] && [ ! -e "$STATE/$MARKER" ]; then
    die "$STATE is not empty and was not made by this script; refusing to wipe it"
  fi
  mkdir -p "$STATE"
  find "$STATE" -mindepth 1 -maxdepth 1 ! -name "$MARKER" -exec rm -rf {} +
  touch "$STATE/$MARKER"

  # Values from harness.ini: CA, server certificate and key, submission
  # port, and the login of the account that submits code mail.
  local values ca cert key port user password
  values=$(PYTHONPATH="$HERE" python3 -c '
import sys
from smoke import read_ini
ini = read_ini(sys.argv[1])
users = ini["users"]
n = next(i for i in range(1, int(users["size"]) + 1) if users[f"{i}\\address"] == "dave@tls.test")
ca = ini["server"]["ca_file"]
print(ca)
print(ca[: -len("ca.pem")] + "server.pem")
print(ca[: -len("ca.pem")] + "server.key")
print(ini["ports"]["smtp_submission"])
print(users[f"{n}\\address"])
print(users[f"{n}\\password"])
' "$harness/harness.ini")
  { read -r ca; read -r cert; read -r key; read -r port; read -r user; read -r password; } <<<"$values"
  [ -r "$cert" ] && [ -r "$key" ] || die "the harness's server certificate is not readable ($cert)"

  # QSettings INI: values quoted, backslashes and quotes escaped.
  q() { local v=${1//\\/\\\\}; printf '"%s"' "${v//\"/\\\"}"; }
  cat >"$STATE/securemaild.ini" <<EOF
[Server]
Listen=127.0.0.1:0
Certificate=$(q "$cert")
PrivateKey=$(q "$key")
Threads=2

[Store]
Url=$(q "sqlite:$STATE/store.sqlite")

[Keys]
MasterKeyFile=$(q "$STATE/master.key")

[Codes]
SmtpServer=$(q "127.0.0.1:$port")
SmtpUser=$(q "$user")
SmtpPassword=$(q "$password")
SmtpFrom=$(q "securemaild@test.local")
ExtraCaFile=$(q "$ca")
; Tests of several files enroll the same users one after another; the
; limits themselves are tested on instances of their own.
SendInterval=0
SendsPerDay=100000
SendsPerClientPerHour=1000000
SendsPerHour=1000000

[Quotas]
RequestsPerMinute=0

[Development]
TrustFirstEnrollment=false
EOF
  chmod 600 "$STATE/securemaild.ini"

  setsid "$binary" --config "$STATE/securemaild.ini" </dev/null >>"$STATE/securemaild.log" 2>&1 &
  echo $! >"$STATE/securemaild.pid"
  local i listen=""
  for i in $(seq 1 $((START_TIMEOUT * 10))); do
    listen=$(sed -n 's/^listening on \([0-9.]*:[0-9]*\).*/\1/p' "$STATE/securemaild.log" | tail -n 1)
    [ -n "$listen" ] && break
    [ -n "$(our_pid)" ] || break
    sleep 0.1
  done
  if [ -z "$listen" ]; then
    tail -n 20 "$STATE/securemaild.log" >&2 || true
    stop_service
    die "securemaild did not start"
  fi
  cat >"$STATE/service.ini" <<EOF
[service]
base_url=$(q "https://$listen")
ca_file=$(q "$ca")
log=$(q "$STATE/securemaild.log")
pid=$(cat "$STATE/securemaild.pid")
EOF
  echo "secure mail service up in $STATE at https://$listen"
}

cmd_stop() {
  [ -e "$STATE/$MARKER" ] || return 0
  stop_service
  rm -f "$STATE/service.ini"
}

case "$CMD" in
  start) cmd_start "$@" ;;
  stop) cmd_stop ;;
  *) usage ;;
esac
