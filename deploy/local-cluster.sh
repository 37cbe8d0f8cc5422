#!/usr/bin/env bash
# The secure mail service as it runs at scale, on loopback: one etcd, two
# PostgreSQL nodes under Patroni (a primary and a synchronous standby),
# HAProxy in front of three securemaild instances and of the PostgreSQL
# primary. Everything lives in DIR; DIR/cluster.env names the ports, the
# CA file and the service URL.
#
#   local-cluster.sh start DIR [SECUREMAILD]   bring it all up (default binary: build/service/securemaild)
#   local-cluster.sh stop DIR                  stop everything it started
#   local-cluster.sh kill|term|restart NAME DIR  SIGKILL, SIGTERM or start again one part:
#                                              svc1..svc3, pg1, pg2 (a node's patroni and postgres)
#   local-cluster.sh primary DIR               print the name of the PostgreSQL primary
#
# Development/TrustFirstEnrollment is on: a local cluster for trying and
# testing, not a site.
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)

die() { echo "local-cluster.sh: $*" >&2; exit 1; }
usage() { sed -n 's/^#   \(local-cluster.sh\)/\1/p' "${BASH_SOURCE[0]}" >&2; exit 2; }

[ $# -ge 2 ] || usage
CMD=$1
if [ "$CMD" = kill ] || [ "$CMD" = term ] || [ "$CMD" = restart ]; then
  [ $# -ge 3 ] || usage
  PART=$2
  DIR=$(realpath -m -- "$3")
else
  DIR=$(realpath -m -- "$2")
fi

# PostgreSQL refuses root. setpriv execs, so a pid recorded is the program's.
RUN_AS=()
if [ "$(id -u)" -eq 0 ]; then RUN_AS=(setpriv --reuid=postgres --regid=postgres --init-groups); fi
as_pg() { "${RUN_AS[@]}" "$@"; }

pgbin() {
  local d
  for d in $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V -r); do
    [ -x "$d/initdb" ] && { echo "$d"; return 0; }
  done
  die "PostgreSQL not found (scripts/install-deps.sh installs it)"
}

wait_for() { # seconds, description, command...
  local seconds=$1 what=$2
  shift 2
  local end=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $end ] || die "timed out waiting for $what"
    sleep 0.3
  done
}

http_ok() { curl -fsS -o /dev/null --max-time 2 "$1"; }

fill() { # template, then NAME=value pairs
  local template=$1
  shift
  local text
  text=$(cat "$template")
  local pair
  for pair in "$@"; do
    text=${text//@${pair%%=*}@/${pair#*=}}
  done
  printf '%s\n' "$text"
}

spawn() { # name, command... ; runs in the background, pid in DIR/pids/name
  local name=$1
  shift
  setsid "$@" >>"$DIR/logs/$name.log" 2>&1 </dev/null &
  echo $! >"$DIR/pids/$name"
}

signal_part() { # signal, name
  local pidfile=$DIR/pids/$2
  [ -f "$pidfile" ] || return 0
  kill -"$1" "$(cat "$pidfile")" 2>/dev/null || true
}

kill_group() { # name: the part and every process it started (its session)
  local pidfile=$DIR/pids/$1
  [ -f "$pidfile" ] || return 0
  kill -KILL -- "-$(cat "$pidfile")" 2>/dev/null || true
}

wait_gone() { # name, seconds
  local pidfile=$DIR/pids/$1 end=$((SECONDS + $2))
  [ -f "$pidfile" ] || return 0
  while kill -0 "$(cat "$pidfile")" 2>/dev/null; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.2
  done
}

start_service() { # index
  local i=$1
  # shellcheck disable=SC1091
  . "$DIR/cluster.env"
  # Each run its own log, so "listening on" is this run's.
  [ -f "$DIR/logs/svc$i.log" ] && mv "$DIR/logs/svc$i.log" "$DIR/logs/svc$i.log.$(date +%s%N)"
  spawn "svc$i" "$SECUREMAILD" --config "$DIR/svc$i.ini"
  wait_for 30 "svc$i" grep -q "listening on" "$DIR/logs/svc$i.log"
}

start_node() { # index
  local i=$1
  # shellcheck disable=SC1091
  . "$DIR/cluster.env"
  spawn "pg$i" "${RUN_AS[@]}" patroni "$PGROOT/pg$i.yml"
}

cmd_start() {
  local securemaild=${1:-$ROOT/build/service/securemaild}
  [ -x "$securemaild" ] || die "no securemaild at $securemaild (build it first)"
  command -v etcd >/dev/null || die "etcd not found (scripts/install-deps.sh installs etcd-server)"
  command -v patroni >/dev/null || die "patroni not found (scripts/install-deps.sh installs it)"
  command -v haproxy >/dev/null || die "haproxy not found (scripts/install-deps.sh installs it)"
  if [ -f "$DIR/cluster.env" ]; then cmd_stop; fi
  # A fresh cluster: etcd still holding an earlier one would wait for its
  # leader forever.
  rm -rf "$DIR/etcd" "$DIR/logs" "$DIR/pids"
  mkdir -p "$DIR/pids" "$DIR/logs" "$DIR/tls"
  # Whatever failed half way is stopped, not left running.
  trap 'echo "local-cluster.sh: start failed; stopping what started" >&2; cmd_stop' EXIT

  local ports
  read -r -a ports <<<"$(python3 "$ROOT/tests/harness/harness_tool.py" free-ports 13 | tr '\n' ' ')"
  [ ${#ports[@]} -eq 13 ] || die "no free ports"
  # PostgreSQL must reach its files as its own account; a folder under a
  # private home may be closed to it.
  local pgroot=$DIR/pg
  if [ ${#RUN_AS[@]} -gt 0 ] && ! as_pg test -x "$DIR"; then
    pgroot=/tmp/securemaild-cluster-$(printf '%s' "$DIR" | sha1sum | cut -c1-12)
  fi
  rm -rf "$pgroot"
  mkdir -p "$pgroot"
  chmod 700 "$pgroot"
  [ ${#RUN_AS[@]} -eq 0 ] || chown postgres: "$pgroot"

  local super repl svcpw
  super=$(openssl rand -hex 16)
  repl=$(openssl rand -hex 16)
  svcpw=$(openssl rand -hex 16)
  cat >"$DIR/cluster.env" <<EOF
SECUREMAILD=$securemaild
PGROOT=$pgroot
ETCD_PORT=${ports[0]}
ETCD_PEER_PORT=${ports[1]}
REST1_PORT=${ports[2]}
REST2_PORT=${ports[3]}
PG1_PORT=${ports[4]}
PG2_PORT=${ports[5]}
HA_PG_PORT=${ports[6]}
HTTPS_PORT=${ports[7]}
SVC1_PORT=${ports[8]}
SVC2_PORT=${ports[9]}
SVC3_PORT=${ports[10]}
METRICS1_PORT=${ports[11]}
METRICS2_PORT=${ports[12]}
CA_FILE=$DIR/tls/ca.pem
BASE_URL=https://127.0.0.1:${ports[7]}
STORE_URL=postgresql://securemaild:$svcpw@127.0.0.1:${ports[6]}/securemaild
SUPER_PASSWORD=$super
EOF
  chmod 600 "$DIR/cluster.env"
  # shellcheck disable=SC1091
  . "$DIR/cluster.env"

  # A throw-away CA and the service certificate for 127.0.0.1.
  (
    cd "$DIR/tls"
    openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 -subj "/CN=local cluster CA" 2>/dev/null
    openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj "/CN=127.0.0.1" 2>/dev/null
    printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' >san.cnf
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 30 \
      -extfile san.cnf 2>/dev/null
    chmod 600 ca.key server.key
  )
  head -c 32 /dev/urandom >"$DIR/master.key"
  chmod 600 "$DIR/master.key"

  spawn etcd etcd --name local --data-dir "$DIR/etcd" \
    --listen-client-urls "http://127.0.0.1:$ETCD_PORT" --advertise-client-urls "http://127.0.0.1:$ETCD_PORT" \
    --listen-peer-urls "http://127.0.0.1:$ETCD_PEER_PORT" --initial-advertise-peer-urls "http://127.0.0.1:$ETCD_PEER_PORT" \
    --initial-cluster "local=http://127.0.0.1:$ETCD_PEER_PORT"
  wait_for 30 etcd http_ok "http://127.0.0.1:$ETCD_PORT/health"

  local bin i rest pg
  bin=$(pgbin)
  for i in 1 2; do
    rest=REST${i}_PORT
    pg=PG${i}_PORT
    mkdir -p "$pgroot/socket$i"
    fill "$HERE/patroni.yml.in" NAME="pg$i" REST_PORT="${!rest}" PG_PORT="${!pg}" ETCD_PORT="$ETCD_PORT" \
      DATA_DIR="$pgroot/data$i" BIN_DIR="$bin" DIR="$pgroot" SUPER_PASSWORD="$super" REPL_PASSWORD="$repl" \
      SOCKET_DIR="$pgroot/socket$i" >"$pgroot/pg$i.yml"
    chmod 600 "$pgroot/pg$i.yml"
    [ ${#RUN_AS[@]} -eq 0 ] || chown -R postgres: "$pgroot"
    start_node "$i"
    # The first node bootstraps alone; the second then copies it.
    [ "$i" -eq 1 ] && wait_for 120 "the first PostgreSQL node" http_ok "http://127.0.0.1:$REST1_PORT/primary"
  done
  wait_for 120 "the standby" http_ok "http://127.0.0.1:$REST2_PORT/replica"
  wait_for 60 "the synchronous standby" http_ok "http://127.0.0.1:$REST2_PORT/sync"

  fill "$HERE/haproxy.cfg.in" DIR="$DIR" HTTPS_PORT="$HTTPS_PORT" PG_PORT="$HA_PG_PORT" \
    SERVICE_SERVERS="$(printf '    server svc1 127.0.0.1:%s\n    server svc2 127.0.0.1:%s\n    server svc3 127.0.0.1:%s' \
      "$SVC1_PORT" "$SVC2_PORT" "$SVC3_PORT")" \
    PG_SERVERS="$(printf '    server pg1 127.0.0.1:%s check port %s\n    server pg2 127.0.0.1:%s check port %s' \
      "$PG1_PORT" "$REST1_PORT" "$PG2_PORT" "$REST2_PORT")" >"$DIR/haproxy.cfg"
  haproxy -c -q -f "$DIR/haproxy.cfg" || die "haproxy refuses $DIR/haproxy.cfg"
  spawn haproxy haproxy -db -f "$DIR/haproxy.cfg"

  # The service's role and database, through HAProxy: so the primary. Until
  # its first health checks HAProxy counts both nodes up: the standby must be
  # out before anything is written.
  ha_reaches_primary() {
    [ "$(PGPASSWORD="$super" PGCONNECT_TIMEOUT=2 "$bin/psql" -h 127.0.0.1 -p "$HA_PG_PORT" -U postgres \
      -d postgres -tAc "SELECT pg_is_in_recovery()")" = f ]
  }
  # Two failed checks (500 ms apart) take the standby out.
  sleep 2
  wait_for 30 "PostgreSQL through HAProxy" ha_reaches_primary
  PGPASSWORD=$super "$bin/psql" -h 127.0.0.1 -p "$HA_PG_PORT" -U postgres -d postgres -v ON_ERROR_STOP=1 -q \
    -c "CREATE ROLE securemaild LOGIN PASSWORD '$svcpw'" -c "CREATE DATABASE securemaild OWNER securemaild" >/dev/null

  local port metrics
  for i in 1 2 3; do
    port=SVC${i}_PORT
    metrics=
    [ "$i" -le 2 ] && metrics=METRICS${i}_PORT
    {
      echo "[Server]"
      echo "Listen=127.0.0.1:${!port}"
      [ -n "$metrics" ] && echo "MetricsListen=127.0.0.1:${!metrics}"
      echo "Certificate=$DIR/tls/server.pem"
      echo "PrivateKey=$DIR/tls/server.key"
      echo "TrustedProxies=127.0.0.1"
      echo "Threads=2"
      echo "DrainTime=5"
      # Longer than HAProxy takes to mark an instance down (2 checks, 500 ms).
      echo "DrainDelay=1.5"
      echo "[Store]"
      echo "Url=$STORE_URL"
      echo "[Keys]"
      echo "MasterKeyFile=$DIR/master.key"
      echo "[Quotas]"
      echo "RequestsPerMinute=0"
      echo "[Development]"
      echo "TrustFirstEnrollment=true"
    } >"$DIR/svc$i.ini"
    chmod 600 "$DIR/svc$i.ini"
    start_service "$i"
  done
  wait_for 30 "the service through HAProxy" curl -fsS -o /dev/null --max-time 2 --cacert "$CA_FILE" "$BASE_URL/readyz"
  trap - EXIT
  echo "cluster up: $BASE_URL (CA $CA_FILE); settings in $DIR/cluster.env"
}

cmd_stop() {
  [ -d "$DIR/pids" ] || return 0
  local name
  for name in svc1 svc2 svc3 haproxy pg2 pg1 etcd; do
    signal_part TERM "$name"
    wait_gone "$name" 30 || { signal_part KILL "$name"; wait_gone "$name" 5 || true; }
    rm -f "$DIR/pids/$name"
  done
  # A patroni killed hard leaves its postgres behind.
  if [ -f "$DIR/cluster.env" ]; then
    # shellcheck disable=SC1091
    . "$DIR/cluster.env"
    local i bin
    bin=$(pgbin)
    for i in 1 2; do
      [ -f "$PGROOT/data$i/postmaster.pid" ] && as_pg "$bin/pg_ctl" -D "$PGROOT/data$i" -m immediate stop >/dev/null 2>&1 || true
    done
  fi
}

cmd_primary() {
  # shellcheck disable=SC1091
  . "$DIR/cluster.env"
  if http_ok "http://127.0.0.1:$REST1_PORT/primary"; then echo pg1; return 0; fi
  if http_ok "http://127.0.0.1:$REST2_PORT/primary"; then echo pg2; return 0; fi
  return 1
}

cmd_part() { # kill|term|restart
  local action=$1
  [ -f "$DIR/cluster.env" ] || die "no cluster in $DIR"
  # shellcheck disable=SC1091
  . "$DIR/cluster.env"
  case "$action:$PART" in
    kill:pg[12])
      # The node's postgres goes with its patroni, as when the machine dies.
      local bin
      bin=$(pgbin)
      kill_group "$PART"
      as_pg "$bin/pg_ctl" -D "$PGROOT/data${PART#pg}" -m immediate stop >/dev/null 2>&1 || true
      ;;
    kill:*) signal_part KILL "$PART" ;;
    term:*) signal_part TERM "$PART" ;;
    restart:svc[123])
      wait_gone "$PART" 30 || die "$PART still runs"
      start_service "${PART#svc}"
      ;;
    restart:pg[12])
      wait_gone "$PART" 30 || die "$PART still runs"
      start_node "${PART#pg}"
      ;;
    *) usage ;;
  esac
}

case "$CMD" in
  start) cmd_start "${3:-}" ;;
  stop) cmd_stop ;;
  primary) cmd_primary ;;
  kill | term | restart) cmd_part "$CMD" ;;
  *) usage ;;
esac
