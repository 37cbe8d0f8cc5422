#!/usr/bin/env bash
# The secure mail service of one profile folder, for use on this machine only.
#
#   scripts/local-service.sh start PROFILE   prints the base URL on stdout
#   scripts/local-service.sh stop  PROFILE
#
# start does nothing when config.ini names a service the user configured.
# Otherwise it runs securemaild on 127.0.0.1 (a free port) with its state in
# PROFILE/service/ (SQLite store, master key, config, a local CA and server
# certificate made once), trust in first enrollments switched on but only for
# enrollments that carry the profile's secret (PROFILE/service/enroll.secret,
# mode 0600: other users of this machine reach the loopback port, but cannot
# read it, so they can neither claim an address nor fill the store), and points
# SecureService/BaseUrl and Security/ExtraCaFile of config.ini at it (a CA
# file the user had there is kept, bundled with ours). stop ends that
# securemaild and gives config.ini back its own values.
#
# SECUREMAILD and MAILCTL override the programs (default: build/).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
SECUREMAILD=${SECUREMAILD:-$ROOT/build/service/securemaild}
MAILCTL=${MAILCTL:-$ROOT/build/cli/mailctl}
START_TIMEOUT=${LOCAL_SERVICE_START_TIMEOUT:-30}

usage() { echo "usage: $0 start|stop PROFILE" >&2; exit 2; }
[ $# -eq 2 ] || usage
command=$1
profile=$(mkdir -p "$2" && cd "$2" && pwd)
state=$profile/service
ini=$state/securemaild.ini

config() { MAILCLIENT_HOME=$profile "$MAILCTL" config "$@"; }

# The pid of our securemaild when it is running, else nothing. The pid file
# alone is not trusted: the process must be a securemaild on our config.
running_pid() {
  local pid
  pid=$(cat "$state/securemaild.pid" 2>/dev/null) || return 0
  [[ $pid =~ ^[0-9]+$ ]] || return 0
  [ -r "/proc/$pid/cmdline" ] || return 0
  if tr '\0' '\n' <"/proc/$pid/cmdline" | grep -qxF -- "$ini"; then
    echo "$pid"
  fi
}

# A CA that can only vouch for this machine's loopback names, and a server
# certificate from it. The CA key is not kept: nothing else is ever signed.
make_certificates() {
  local tmp
  tmp=$(mktemp -d "$state/tls.XXXXXX")
  (
    cd "$tmp"
    cat >ca.cnf <<'CNF'
[req]
distinguished_name = dn
[dn]
[ca]
basicConstraints = critical, CA:TRUE, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
nameConstraints = critical, permitted;DNS:localhost, permitted;IP:127.0.0.0/255.0.0.0, permitted;IP:::1/ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff
subjectKeyIdentifier = hash
[server]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, IP:127.0.0.1, IP:::1
authorityKeyIdentifier = keyid
CNF
    openssl req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -sha256 -days 3650 \
      -subj "/CN=Mail Client local service CA" -config ca.cnf -extensions ca -keyout ca.key -out ca.pem 2>/dev/null
    openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -sha256 \
      -subj "/CN=localhost" -config ca.cnf -keyout server.key -out server.csr 2>/dev/null
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -sha256 -days 3650 \
      -extfile ca.cnf -extensions server -out server.pem 2>/dev/null
    chmod 600 server.key
  )
  mv "$tmp/server.key" "$state/server.key"
  mv "$tmp/server.pem" "$state/server.pem"
  mv "$tmp/ca.pem" "$state/ca.pem"
  rm -rf "$tmp"
}

# Security/ExtraCaFile trusts our CA; a file the user named there stays
# trusted through a bundle of both.
trust_our_ca() {
  local current original
  current=$(config get Security/ExtraCaFile)
  if [ -z "$current" ] || [ "$current" = "$state/ca.pem" ]; then
    : >"$state/extra-ca-original"
    config set Security/ExtraCaFile "$state/ca.pem"
    return
  fi
  if [ "$current" = "$state/trust-bundle.pem" ]; then
    original=$(cat "$state/extra-ca-original" 2>/dev/null || true)
  else
    original=$current
    printf '%s' "$original" >"$state/extra-ca-original"
  fi
  { [ -n "$original" ] && [ -r "$original" ] && cat "$original" && echo; cat "$state/ca.pem"; } \
    >"$state/trust-bundle.pem.new"
  mv "$state/trust-bundle.pem.new" "$state/trust-bundle.pem"
  config set Security/ExtraCaFile "$state/trust-bundle.pem"
}

give_back_trust() {
  local current
  current=$(config get Security/ExtraCaFile)
  if [ "$current" = "$state/ca.pem" ] || [ "$current" = "$state/trust-bundle.pem" ]; then
    config set Security/ExtraCaFile "$(cat "$state/extra-ca-original" 2>/dev/null || true)"
  fi
}

start() {
  local configured ours pid port url
  configured=$(config get SecureService/BaseUrl)
  ours=$(cat "$state/base-url" 2>/dev/null || true)
  if [ -n "$configured" ] && [ "$configured" != "$ours" ]; then
    echo "local-service: config.ini names the service $configured; none started" >&2
    echo "$configured"
    return 0
  fi
  if [ -n "$(running_pid)" ] && [ -n "$ours" ]; then
    echo "$ours"
    return 0
  fi
  [ -x "$SECUREMAILD" ] || { echo "local-service: no securemaild at $SECUREMAILD" >&2; return 1; }
  mkdir -p "$state"
  chmod 700 "$state"
  if [ ! -s "$state/ca.pem" ] || [ ! -s "$state/server.pem" ] || [ ! -s "$state/server.key" ] \
     || ! openssl x509 -checkend 86400 -noout -in "$state/server.pem" >/dev/null 2>&1; then
    make_certificates
  fi
  if [ ! -s "$state/enroll.secret" ]; then
    (umask 077 && openssl rand -hex 24 >"$state/enroll.secret.new")
    mv "$state/enroll.secret.new" "$state/enroll.secret"
  fi
  chmod 600 "$state/enroll.secret"
  cat >"$ini" <<INI
; Written by scripts/local-service.sh for this profile; rewritten at each start.
[Server]
Listen="127.0.0.1:0"
Certificate="$state/server.pem"
PrivateKey="$state/server.key"

[Store]
Url="sqlite:$state/store.sqlite"

[Keys]
MasterKeyFile="$state/master.key"

[Development]
TrustFirstEnrollment=true
EnrollmentSecretFile="$state/enroll.secret"
INI
  : >"$state/securemaild.log"
  setsid "$SECUREMAILD" --config "$ini" >>"$state/securemaild.log" 2>&1 </dev/null &
  pid=$!
  echo "$pid" >"$state/securemaild.pid"
  port=""
  for _ in $(seq $((START_TIMEOUT * 10))); do
    port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9][0-9]*\).*/\1/p' "$state/securemaild.log" | head -n1)
    [ -n "$port" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$port" ]; then
    echo "local-service: securemaild did not start; its log:" >&2
    tail -n 20 "$state/securemaild.log" >&2
    kill "$pid" 2>/dev/null || true
    rm -f "$state/securemaild.pid"
    return 1
  fi
  url="https://127.0.0.1:$port"
  echo "$url" >"$state/base-url"
  config set SecureService/BaseUrl "$url"
  trust_our_ca
  echo "$url"
}

stop() {
  local pid
  pid=$(running_pid)
  if [ -n "$pid" ]; then
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -f "$state/securemaild.pid"
  [ -d "$state" ] || return 0
  local ours
  ours=$(cat "$state/base-url" 2>/dev/null || true)
  if [ -n "$ours" ] && [ "$(config get SecureService/BaseUrl)" = "$ours" ]; then
    config set SecureService/BaseUrl ""
  fi
  rm -f "$state/base-url"
  give_back_trust
}

case $command in
  start) start ;;
  stop) stop ;;
  *) usage ;;
esac
