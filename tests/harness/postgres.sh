#!/usr/bin/env bash
# A private PostgreSQL cluster for the tests: initdb into STATE_DIR, no TCP,
# one unix socket in a folder of its own. A role and a database of the same
# name, owned by that role, with a random password; the connection URL goes
# to STATE_DIR/url in the form the secure mail service reads:
#
#   postgresql://ROLE:PASSWORD@localhost:PORT/DB?host=/socket/folder
#
# PostgreSQL refuses to run as root, so under root the cluster belongs to the
# system account "postgres"; when that account cannot reach STATE_DIR the
# files go to /tmp/mailclient-postgres-<hash> and STATE_DIR/files links there.
#
#   postgres.sh start STATE_DIR     (re)start; writes STATE_DIR/url
#   postgres.sh stop  STATE_DIR     stop and remove the cluster
#   postgres.sh status STATE_DIR    exit 0 while it runs
#   postgres.sh pause STATE_DIR     stop the server, keeping the cluster and its URL
#   postgres.sh resume STATE_DIR    start a paused server again
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
MARKER=.mailclient-postgres
ROLE=mailtest

die() { echo "postgres.sh: $*" >&2; exit 1; }
usage() { sed -n 's/^#   \(postgres.sh\)/\1/p' "${BASH_SOURCE[0]}" >&2; exit 2; }

[ $# -ge 2 ] || usage
CMD=$1
STATE=$(realpath -m -- "$2")

bindir() {
  local d
  for d in /usr/lib/postgresql/*/bin; do
    [ -x "$d/initdb" ] && { echo "$d"; return 0; }
  done
  command -v initdb >/dev/null && { dirname "$(command -v initdb)"; return 0; }
  die "initdb not found (scripts/install-deps.sh installs postgresql)"
}
PGBIN=$(bindir)

RUN_AS=()
if [ "$(id -u)" -eq 0 ]; then RUN_AS=(runuser -u postgres --); fi
as_owner() { "${RUN_AS[@]}" "$@"; }

root_of() {
  if [ -L "$STATE/files" ]; then readlink "$STATE/files"; else echo "$STATE"; fi
}

pg_stop() {
  local root
  root=$(root_of)
  if [ -f "$root/data/postmaster.pid" ]; then
    as_owner "$PGBIN/pg_ctl" -D "$root/data" -m fast -w -t 30 stop >/dev/null 2>&1 || true
  fi
}

# Socket paths are limited to 107 bytes; the owner must reach the folder.
usable() {
  local dir=$1
  [ $((${#dir} + 30)) -le 100 ] || return 1
  [ ${#RUN_AS[@]} -eq 0 ] || "${RUN_AS[@]}" test -x "$dir" || return 1
}

wipe_dir() {
  local dir=$1
  if [ -d "$dir" ] && [ -n "$(ls -A "$dir")" ] && [ ! -e "$dir/$MARKER" ]; then
    die "$dir is not empty and was not made by this script; refusing to wipe it"
  fi
  mkdir -p "$dir"
  find "$dir" -mindepth 1 -maxdepth 1 ! -name "$MARKER" -exec rm -rf {} +
  touch "$dir/$MARKER"
  chmod 755 "$dir"
}

cmd_start() {
  if [ -e "$STATE/$MARKER" ]; then pg_stop; fi
  wipe_dir "$STATE"
  local root=$STATE
  if ! usable "$STATE"; then
    root=/tmp/mailclient-postgres-$(printf '%s' "$STATE" | sha1sum | cut -c1-12)
    wipe_dir "$root"
    usable "$root" || die "neither $STATE nor $root is usable by the cluster's owner"
    ln -s "$root" "$STATE/files"
  fi
  mkdir -p "$root/data" "$root/socket"
  chmod 700 "$root/data" "$root/socket"
  [ ${#RUN_AS[@]} -eq 0 ] || chown postgres: "$root/data" "$root/socket" "$root"

  local password port pwfile
  password=$(openssl rand -hex 16)
  pwfile=$root/pwfile
  printf '%s\n' "$password" >"$pwfile"
  chmod 600 "$pwfile"
  [ ${#RUN_AS[@]} -eq 0 ] || chown postgres: "$pwfile"
  as_owner "$PGBIN/initdb" -D "$root/data" -U "$ROLE" --pwfile="$pwfile" \
    --auth-local=scram-sha-256 --auth-host=reject -E UTF8 --locale=C.UTF-8 >"$root/initdb.log" 2>&1 \
    || { tail -n 20 "$root/initdb.log" >&2; die "initdb failed"; }
  rm -f "$pwfile"

  # No TCP at all; the port only names the socket file.
  port=$(python3 "$HERE/harness_tool.py" free-ports 1)
  cat >>"$root/data/postgresql.conf" <<EOF
listen_addresses = ''
port = $port
unix_socket_directories = '$root/socket'
unix_socket_permissions = 0777
fsync = off
synchronous_commit = off
full_page_writes = off
max_connections = 100
logging_collector = off
EOF
  as_owner "$PGBIN/pg_ctl" -D "$root/data" -l "$root/postgres.log" -w -t 60 start >/dev/null \
    || { tail -n 20 "$root/postgres.log" >&2; die "the cluster did not start"; }
  PGPASSWORD=$password "$PGBIN/psql" -h "$root/socket" -p "$port" -U "$ROLE" -d postgres -v ON_ERROR_STOP=1 -q \
    -c "CREATE DATABASE $ROLE OWNER $ROLE" >/dev/null
  # The socket folder is reachable by everyone, the cluster's data is not.
  chmod 755 "$root/socket"
  printf 'postgresql://%s:%s@localhost:%s/%s?host=%s\n' "$ROLE" "$password" "$port" "$ROLE" "$root/socket" >"$STATE/url"
  chmod 600 "$STATE/url"
  echo "postgres up in $STATE (socket $root/socket, port $port)"
}

cmd_stop() {
  [ -e "$STATE/$MARKER" ] || return 0
  pg_stop
  rm -f "$STATE/url"
}

cmd_status() {
  local root
  root=$(root_of)
  as_owner "$PGBIN/pg_ctl" -D "$root/data" status >/dev/null 2>&1
}

cmd_resume() {
  local root
  root=$(root_of)
  [ -f "$root/data/postgresql.conf" ] || die "no cluster in $STATE"
  as_owner "$PGBIN/pg_ctl" -D "$root/data" -l "$root/postgres.log" -w -t 60 start >/dev/null \
    || { tail -n 20 "$root/postgres.log" >&2; die "the cluster did not start"; }
}

case "$CMD" in
  start) cmd_start ;;
  pause) pg_stop ;;
  resume) cmd_resume ;;
  stop) cmd_stop ;;
  status) cmd_status ;;
  *) usage ;;
esac
