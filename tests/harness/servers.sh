#!/usr/bin/env bash
# Throw-away mail servers for the tests: a private CA, Dovecot (POP3 with STLS,
# POP3S, LMTP) and Postfix (submission with STARTTLS, implicit TLS, plain relay,
# and STARTTLS and implicit TLS with a certificate of a second CA that clients
# are not told to trust) on free loopback ports. Everything lives in STATE_DIR, so several build
# directories can run their own servers side by side. When the servers'
# unprivileged users cannot reach STATE_DIR, or its path is too long for unix
# sockets, the files go to /tmp/mailclient-harness-<hash> and STATE_DIR/files
# links there; STATE_DIR keeps harness.ini either way.
#
#   servers.sh start  STATE_DIR              (re)start; writes STATE_DIR/harness.ini
#   servers.sh stop   STATE_DIR              stop and make sure nothing survives
#   servers.sh status STATE_DIR              exit 0 when both servers run
#   servers.sh deliver STATE_DIR USER FILE...  put each FILE ("-": stdin) into USER's INBOX, in order
#   servers.sh clear  STATE_DIR USER         empty USER's INBOX
#   servers.sh count  STATE_DIR USER         print the number of messages in the INBOX
#   servers.sh doveadm STATE_DIR ARGS...    run doveadm against this run's Dovecot
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# Mail files belong to this account. Dovecot refuses uids below
# first_valid_uid (500); "nobody" exists on every Debian system, so the harness
# does not have to create an account on the machine.
MAIL_USER=nobody
MAIL_GROUP=nogroup

# address, password. bob's password has spaces and carol's is not ASCII, so
# quoting and encoding faults on the way to the server show up. dave is the
# account of the TLS-only provider domain.
USERS=(
  "alice@test.local" "alice-Secret-1"
  "bob@test.local" "bob's pass word 2"
  "carol@test.local" "Kennwort-grün-密码-3"
  "dave@tls.test" "dave-TLS-secret-4"
)
DOMAINS="test.local tls.test"
SERVER_NAMES=(localhost pop.test.local smtp.test.local pop.tls.test smtp.tls.test mail.test.local)

START_TIMEOUT=${HARNESS_START_TIMEOUT:-30}
MARKER=.mailclient-harness

die() { echo "servers.sh: $*" >&2; exit 1; }

usage() {
  sed -n 's/^#   \(servers.sh\)/\1/p' "${BASH_SOURCE[0]}" >&2
  exit 2
}

[ $# -ge 2 ] || usage
CMD=$1
STATE=$(realpath -m -- "$2")
shift 2

# Where the servers' files live: STATE itself or the folder STATE/files links to.
set_root() {
  ROOT=$1
  RUN=$ROOT/run               # Dovecot base_dir; kept short for socket path limits
  DOVECOT_CONF=$ROOT/dovecot/dovecot.conf
  PF_DIR=$ROOT/postfix
  PF_QUEUE=$ROOT/spool        # outside PF_DIR: "postfix check" wants root to own all of PF_DIR
  PF_DATA=$ROOT/postfix-data
}
if [ -L "$STATE/files" ]; then set_root "$(readlink "$STATE/files")"; else set_root "$STATE"; fi
PF_DAEMONS=$(postconf -d -h daemon_directory 2>/dev/null || echo /usr/lib/postfix/sbin)

# ---------------------------------------------------------------- processes

# A recorded master pid is only trusted while it still is this state dir's
# server: pids are reused and the state dir may be older than the last boot.
# (No "| grep -q" here: with pipefail an early grep exit can fail the pipe.)
is_our_dovecot() {
  local pid=$1 cmdline
  [ -n "$pid" ] && [ -r "/proc/$pid/cmdline" ] || return 1
  cmdline=$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null) || return 1
  [[ "$cmdline " == *" -c $DOVECOT_CONF "* ]]
}

is_our_postfix() {
  local pid=$1 environ
  [ -n "$pid" ] && [ -r "/proc/$pid/environ" ] || return 1
  [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$PF_DAEMONS/master" ] || return 1
  environ=$(tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null) || return 1
  [[ $'\n'"$environ"$'\n' == *$'\n'"MAIL_CONFIG=$PF_DIR"$'\n'* ]]
}

dovecot_pid() {
  local pid
  pid=$(cat "$RUN/master.pid" 2>/dev/null || cat "$ROOT/dovecot.pid" 2>/dev/null || true)
  is_our_dovecot "$pid" && echo "$pid"
  return 0
}

postfix_pid() {
  local pid
  pid=$(tr -d ' ' 2>/dev/null <"$PF_QUEUE/pid/master.pid" || cat "$ROOT/postfix.pid" 2>/dev/null || true)
  is_our_postfix "$pid" && echo "$pid"
  return 0
}

# Every process that belongs to this state dir: the masters' sessions (both
# daemonise with setsid) plus anything whose command line or environment
# names the state dir, in case a master died and left children behind.
our_processes() {
  local args=() p
  for p in $(dovecot_pid) $(postfix_pid); do args+=(--sid "$p"); done
  p=$(sed -n 's/^instance_name = //p' "$DOVECOT_CONF" 2>/dev/null || true)
  [ -z "$p" ] || args+=(--dovecot-instance "$p")
  python3 "$HERE/harness_tool.py" processes "${args[@]}" \
    --dovecot-conf "$DOVECOT_CONF" --postfix-dir "$PF_DIR"
}

wait_gone() {
  local pid=$1 i
  for i in $(seq 1 100); do
    [ -d "/proc/$pid" ] || return 0
    sleep 0.1
  done
  return 1
}

stop_servers() {
  local pf dc pid
  pf=$(postfix_pid)
  dc=$(dovecot_pid)
  # Both masters shut down at once; each takes a second or two.
  [ -z "$pf" ] || postfix -c "$PF_DIR" stop >/dev/null 2>&1 || kill -TERM "$pf" 2>/dev/null || true
  [ -z "$dc" ] || kill -TERM "$dc" 2>/dev/null || true
  for pid in $pf $dc; do
    wait_gone "$pid" || kill -KILL "$pid" 2>/dev/null || true
  done
  local left
  left=$(our_processes)
  if [ -n "$left" ]; then
    # shellcheck disable=SC2086
    kill -KILL $left 2>/dev/null || true
    sleep 0.2
    left=$(our_processes)
    [ -z "$left" ] || die "processes of $STATE survive the stop: $left"
  fi
  rm -f "$ROOT/dovecot.pid" "$ROOT/postfix.pid"
}

# ---------------------------------------------------------------- set-up

# make_ca_and_server PREFIX CA-NAME: PREFIXca.pem/.key and PREFIXserver.pem/.key
# in tls/, the server certificate valid for every name of SERVER_NAMES.
make_ca_and_server() {
  local dir=$ROOT/tls prefix=$1 ca_name=$2 san="" n
  mkdir -p "$dir"
  for n in "${SERVER_NAMES[@]}"; do san+="DNS:$n,"; done
  san+="IP:127.0.0.1"
  openssl req -x509 -newkey rsa:2048 -nodes -days 30 -sha256 \
    -keyout "$dir/${prefix}ca.key" -out "$dir/${prefix}ca.pem" \
    -subj "/O=Mail Client Tests/CN=$ca_name $TOKEN" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
  openssl req -new -newkey rsa:2048 -nodes -sha256 \
    -keyout "$dir/${prefix}server.key" -out "$dir/${prefix}server.csr" \
    -subj "/O=Mail Client Tests/CN=mail.test.local" 2>/dev/null
  cat >"$dir/server.ext" <<EOF
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid,issuer
subjectAltName = $san
EOF
  openssl x509 -req -days 30 -sha256 -in "$dir/${prefix}server.csr" \
    -CA "$dir/${prefix}ca.pem" -CAkey "$dir/${prefix}ca.key" -set_serial "0x$(openssl rand -hex 8)" \
    -extfile "$dir/server.ext" -out "$dir/${prefix}server.pem" 2>/dev/null
  chmod 600 "$dir/${prefix}ca.key" "$dir/${prefix}server.key"
  rm -f "$dir/${prefix}server.csr"
}

make_certificates() {
  make_ca_and_server "" "Mail Client Test CA"
  # Same names, another CA: what a client sees from a server whose
  # certificate it cannot verify.
  make_ca_and_server "untrusted-" "Mail Client Untrusted CA"
}

write_dovecot_config() {
  mkdir -p "$ROOT/dovecot" "$ROOT/dovecot/state"
  local users=$ROOT/dovecot/users i hash
  : >"$users"
  for ((i = 0; i < ${#USERS[@]}; i += 2)); do
    hash=$(printf '%s\n' "${USERS[i+1]}" | openssl passwd -6 -stdin)
    printf '%s:{SHA512-CRYPT}%s::::::\n' "${USERS[i]}" "$hash" >>"$users"
  done
  chmod 640 "$users"
  chgrp dovecot "$users"

  local dh=""
  [ -r /usr/share/dovecot/dh.pem ] && dh="ssl_dh = </usr/share/dovecot/dh.pem"

  cat >"$DOVECOT_CONF" <<EOF
# Generated by servers.sh for one test run.
instance_name = mailtest-$TOKEN
base_dir = $RUN
state_dir = $ROOT/dovecot/state
log_path = $ROOT/dovecot/dovecot.log
auth_verbose = yes
protocols = pop3 imap lmtp
listen = 127.0.0.1
login_greeting = Harness POP3 $TOKEN ready.

ssl = yes
ssl_cert = <$ROOT/tls/server.pem
ssl_key = <$ROOT/tls/server.key
ssl_min_protocol = TLSv1.2
$dh
disable_plaintext_auth = no
auth_mechanisms = plain login
# Tests try wrong passwords on purpose, all from 127.0.0.1: no fixed delay
# per failure, and no growing penalty (anvil-auth-penalty off, below).
auth_failure_delay = 0

passdb {
  driver = passwd-file
  args = scheme=SHA512-CRYPT username_format=%u $users
}
userdb {
  driver = static
  args = uid=$MAIL_USER gid=$MAIL_GROUP home=$ROOT/mail/%d/%n
}
first_valid_uid = 500
mail_location = maildir:~/Maildir
namespace inbox {
  inbox = yes
  separator = /
  # IMAP clients find these by their SPECIAL-USE flags.
  mailbox Sent {
    auto = subscribe
    special_use = \\Sent
  }
  mailbox Drafts {
    auto = subscribe
    special_use = \\Drafts
  }
  mailbox Trash {
    auto = subscribe
    special_use = \\Trash
  }
}
# IMAP: STARTTLS offered on the plain port, implicit TLS on the other.
service imap-login {
  inet_listener imap {
    address = 127.0.0.1
    port = $PORT_IMAP
  }
  inet_listener imaps {
    address = 127.0.0.1
    port = $PORT_IMAPS
    ssl = yes
  }
}
pop3_uidl_format = %08Xu%08Xv

service pop3-login {
  inet_listener pop3 {
    address = 127.0.0.1
    port = $PORT_POP3
  }
  inet_listener pop3s {
    address = 127.0.0.1
    port = $PORT_POP3S
    ssl = yes
  }
}
service lmtp {
  unix_listener lmtp {
    mode = 0600
    user = postfix
    group = postfix
  }
}
service anvil {
  unix_listener anvil-auth-penalty {
    mode = 0
  }
}
service auth {
  unix_listener auth-postfix {
    mode = 0600
    user = postfix
    group = postfix
  }
}
protocol lmtp {
  postmaster_address = postmaster@test.local
}
EOF
}

write_postfix_config() {
  mkdir -p "$PF_DIR" "$PF_QUEUE" "$PF_DATA"
  chown postfix:postfix "$PF_DATA"
  local rcpt=$PF_DIR/recipients i
  : >"$rcpt"
  for ((i = 0; i < ${#USERS[@]}; i += 2)); do echo "${USERS[i]} OK" >>"$rcpt"; done

  cat >"$PF_DIR/main.cf" <<EOF
# Generated by servers.sh for one test run.
compatibility_level = 3.6
queue_directory = $PF_QUEUE
data_directory = $PF_DATA
command_directory = $(postconf -d -h command_directory)
daemon_directory = $PF_DAEMONS
meta_directory = $(postconf -d -h meta_directory)
shlib_directory = $(postconf -d -h shlib_directory)
setgid_group = postdrop
mail_owner = postfix
# No syslog on these machines: without its own log Postfix fails silently.
maillog_file = $PF_DIR/postfix.log
maillog_file_prefixes = $PF_DIR

myhostname = mail.test.local
mydomain = test.local
myorigin = \$mydomain
mydestination =
inet_interfaces = 127.0.0.1
inet_protocols = ipv4
mynetworks = 127.0.0.1/32
alias_maps =
alias_database =
local_recipient_maps =
local_transport = error:local delivery is disabled
default_transport = error:mail leaves only for the test domains
relay_transport = error:mail leaves only for the test domains
relay_domains =
smtpd_banner = \$myhostname ESMTP Harness $TOKEN
biff = no
message_size_limit = 62914560
mailbox_size_limit = 0
# Test messages arrive as written; loopback clients would otherwise get a
# From, Date and Message-ID added.
local_header_rewrite_clients =

virtual_mailbox_domains = $DOMAINS
virtual_mailbox_maps = texthash:$rcpt
virtual_transport = lmtp:unix:$RUN/lmtp

smtpd_tls_cert_file = $ROOT/tls/server.pem
smtpd_tls_key_file = $ROOT/tls/server.key
smtpd_tls_security_level = may
smtpd_tls_auth_only = yes
smtpd_tls_loglevel = 1
smtpd_sasl_type = dovecot
smtpd_sasl_path = $RUN/auth-postfix
smtpd_sasl_auth_enable = no
smtpd_sasl_security_options = noanonymous
smtpd_relay_restrictions = permit_sasl_authenticated, reject_unauth_destination
smtpd_recipient_restrictions = reject_unlisted_recipient
EOF

  # Only the services this setup uses, none chrooted (the queue directory is no
  # chroot jail here).
  cat >"$PF_DIR/master.cf" <<EOF
# Plain port: no STARTTLS, no AUTH; accepts mail for the test domains only.
127.0.0.1:$PORT_SMTP_PLAIN inet n - n - - smtpd
  -o syslog_name=postfix/plain
  -o smtpd_tls_security_level=none
  -o smtpd_sasl_auth_enable=no
# Submission: STARTTLS required, then AUTH.
127.0.0.1:$PORT_SMTP_SUBMISSION inet n - n - - smtpd
  -o syslog_name=postfix/submission
  -o smtpd_tls_security_level=encrypt
  -o smtpd_sasl_auth_enable=yes
  -o smtpd_recipient_restrictions=reject_unlisted_recipient,permit_sasl_authenticated,reject
# Implicit TLS with AUTH.
127.0.0.1:$PORT_SMTPS inet n - n - - smtpd
  -o syslog_name=postfix/smtps
  -o smtpd_tls_wrappermode=yes
  -o smtpd_sasl_auth_enable=yes
  -o smtpd_recipient_restrictions=reject_unlisted_recipient,permit_sasl_authenticated,reject
# STARTTLS offered (AUTH after it), with the untrusted CA's certificate.
127.0.0.1:$PORT_SMTP_UNTRUSTED inet n - n - - smtpd
  -o syslog_name=postfix/untrusted
  -o smtpd_tls_security_level=may
  -o smtpd_tls_cert_file=$ROOT/tls/untrusted-server.pem
  -o smtpd_tls_key_file=$ROOT/tls/untrusted-server.key
  -o smtpd_sasl_auth_enable=yes
  -o smtpd_recipient_restrictions=reject_unlisted_recipient,permit_sasl_authenticated,reject
# Implicit TLS with AUTH, with the untrusted CA's certificate.
127.0.0.1:$PORT_SMTPS_UNTRUSTED inet n - n - - smtpd
  -o syslog_name=postfix/smtps-untrusted
  -o smtpd_tls_wrappermode=yes
  -o smtpd_tls_cert_file=$ROOT/tls/untrusted-server.pem
  -o smtpd_tls_key_file=$ROOT/tls/untrusted-server.key
  -o smtpd_sasl_auth_enable=yes
  -o smtpd_recipient_restrictions=reject_unlisted_recipient,permit_sasl_authenticated,reject
cleanup   unix  n - n - 0 cleanup
qmgr      unix  n - n 300 1 qmgr
tlsmgr    unix  - - n 1000? 1 tlsmgr
rewrite   unix  - - n - - trivial-rewrite
bounce    unix  - - n - 0 bounce
defer     unix  - - n - 0 bounce
trace     unix  - - n - 0 bounce
verify    unix  - - n - 1 verify
flush     unix  n - n 1000? 0 flush
proxymap  unix  - - n - - proxymap
proxywrite unix - - n - 1 proxymap
smtp      unix  - - n - - smtp
relay     unix  - - n - - smtp
showq     unix  n - n - - showq
error     unix  - - n - - error
retry     unix  - - n - - error
discard   unix  - - n - - discard
lmtp      unix  - - n - - lmtp
anvil     unix  - - n - 1 anvil
scache    unix  - - n - 1 scache
postlog   unix-dgram n - n - 1 postlogd
EOF
  postconf -c "$PF_DIR" -F '*/*/chroot = n'
}

write_ini() {
  local users="" i
  for ((i = 0; i < ${#USERS[@]}; i++)); do users+="${USERS[i]}"$'\n'; done
  HARNESS_STATE=$STATE HARNESS_ROOT=$ROOT HARNESS_USERS=${users%$'\n'} HARNESS_SERVER_NAMES="${SERVER_NAMES[*]}" \
    HARNESS_PORT_POP3=$PORT_POP3 HARNESS_PORT_POP3S=$PORT_POP3S \
    HARNESS_PORT_SMTP_SUBMISSION=$PORT_SMTP_SUBMISSION HARNESS_PORT_SMTPS=$PORT_SMTPS \
    HARNESS_PORT_SMTP_PLAIN=$PORT_SMTP_PLAIN \
    HARNESS_PORT_SMTP_UNTRUSTED=$PORT_SMTP_UNTRUSTED HARNESS_PORT_SMTPS_UNTRUSTED=$PORT_SMTPS_UNTRUSTED \
    HARNESS_PORT_IMAP=$PORT_IMAP HARNESS_PORT_IMAPS=$PORT_IMAPS \
    python3 "$HERE/harness_tool.py" write-ini "$STATE/harness.ini"
}

log_tails() {
  local f
  for f in "$ROOT/dovecot/dovecot.log" "$PF_DIR/postfix.log" "$ROOT/start.log"; do
    [ -s "$f" ] || continue
    echo "---- last lines of $f" >&2
    tail -n 25 "$f" >&2
  done
}

# Starts both servers on the current ports; returns non-zero on failure.
start_once() {
  write_dovecot_config
  write_postfix_config
  dovecot -c "$DOVECOT_CONF" >>"$ROOT/start.log" 2>&1 || return 1
  local i pid=""
  for i in $(seq 1 50); do
    pid=$(dovecot_pid)
    [ -n "$pid" ] && [ -S "$RUN/auth-postfix" ] && [ -S "$RUN/lmtp" ] && break
    sleep 0.1
  done
  [ -n "$pid" ] || { echo "dovecot did not come up" >>"$ROOT/start.log"; return 1; }
  echo "$pid" >"$ROOT/dovecot.pid"

  postfix -c "$PF_DIR" start >>"$ROOT/start.log" 2>&1 || return 1
  pid=""
  for i in $(seq 1 50); do
    pid=$(postfix_pid)
    [ -n "$pid" ] && break
    sleep 0.1
  done
  [ -n "$pid" ] || { echo "postfix did not come up" >>"$ROOT/start.log"; return 1; }
  echo "$pid" >"$ROOT/postfix.pid"

  # The greetings carry this run's token and the TLS ports must present this
  # run's certificate: a port answered by another harness does not count.
  python3 "$HERE/harness_tool.py" probe --timeout "$START_TIMEOUT" --token "$TOKEN" \
    --ca "$ROOT/tls/ca.pem" --ca-untrusted "$ROOT/tls/untrusted-ca.pem" \
    --pop3 "$PORT_POP3" --pop3s "$PORT_POP3S" \
    --smtp "$PORT_SMTP_PLAIN" --smtp-starttls "$PORT_SMTP_SUBMISSION" \
    --smtps "$PORT_SMTPS" --smtp-untrusted "$PORT_SMTP_UNTRUSTED" \
    --smtps-untrusted "$PORT_SMTPS_UNTRUSTED" --imap "$PORT_IMAP" --imaps "$PORT_IMAPS" >>"$ROOT/start.log" 2>&1 || return 1
  [ -n "$(dovecot_pid)" ] && [ -n "$(postfix_pid)" ]
}

# Empties DIR, keeping only the marker; refuses a folder this script did not make.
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

# The mail processes run as $MAIL_USER, Dovecot's auth as dovecot and Postfix
# as postfix: all must be able to walk down to their files. Unix socket paths
# are limited to 107 bytes and Dovecot nests a few levels below base_dir.
usable_as_root() {
  local dir=$1 who
  [ $((${#dir} + 4)) -le 70 ] || return 1
  for who in "$MAIL_USER" dovecot postfix; do
    runuser -u "$who" -- test -x "$dir" || return 1
  done
}

prepare_root() {
  wipe_dir "$STATE"
  if usable_as_root "$STATE"; then
    set_root "$STATE"
  else
    local side
    side=/tmp/mailclient-harness-$(printf '%s' "$STATE" | sha1sum | cut -c1-12)
    wipe_dir "$side"
    usable_as_root "$side" || die "neither $STATE nor $side is usable by the servers' users"
    ln -s "$side" "$STATE/files"
    set_root "$side"
  fi
  mkdir -p "$ROOT/mail"
  chown "$MAIL_USER:$MAIL_GROUP" "$ROOT/mail"
  chmod 700 "$ROOT/mail"
}

cmd_start() {
  [ "$(id -u)" -eq 0 ] || die "must run as root (Dovecot and Postfix drop privileges themselves)"
  local tool
  for tool in dovecot doveadm postfix postconf openssl python3 runuser; do
    command -v "$tool" >/dev/null || die "$tool is not installed (scripts/install-deps.sh)"
  done
  if [ -e "$STATE/$MARKER" ]; then stop_servers; fi
  prepare_root
  TOKEN=$(openssl rand -hex 6)
  make_certificates

  local attempt
  for attempt in 1 2 3; do
    read -r PORT_POP3 PORT_POP3S PORT_SMTP_SUBMISSION PORT_SMTPS PORT_SMTP_PLAIN PORT_SMTP_UNTRUSTED \
      PORT_SMTPS_UNTRUSTED < <(python3 "$HERE/harness_tool.py" free-ports 7)
    read -r PORT_IMAP PORT_IMAPS < <(python3 "$HERE/harness_tool.py" free-ports 2)
    echo "attempt $attempt: ports $PORT_POP3 $PORT_POP3S $PORT_SMTP_SUBMISSION $PORT_SMTPS $PORT_SMTP_PLAIN" \
      "$PORT_SMTP_UNTRUSTED $PORT_SMTPS_UNTRUSTED" >>"$ROOT/start.log"
    if start_once; then
      write_ini
      echo "mail servers up in $STATE (pop3 $PORT_POP3, pop3s $PORT_POP3S," \
        "submission $PORT_SMTP_SUBMISSION, smtps $PORT_SMTPS, plain smtp $PORT_SMTP_PLAIN," \
        "untrusted smtp $PORT_SMTP_UNTRUSTED, untrusted smtps $PORT_SMTPS_UNTRUSTED)"
      return 0
    fi
    # Another process may have taken a port between the pick and the bind.
    if ! grep -qs "in use" "$ROOT/start.log" "$ROOT/dovecot/dovecot.log" "$PF_DIR/postfix.log"; then
      break
    fi
    stop_servers
  done
  echo "servers.sh: the mail servers did not start in $STATE" >&2
  log_tails
  stop_servers || true
  exit 1
}

cmd_stop() {
  if [ ! -e "$STATE/$MARKER" ]; then
    return 0
  fi
  stop_servers
  rm -f "$STATE/harness.ini"
}

cmd_status() {
  local d p
  d=$(dovecot_pid)
  p=$(postfix_pid)
  if [ -n "$d" ] && [ -n "$p" ]; then
    echo "running: dovecot $d, postfix $p"
    return 0
  fi
  echo "not running (dovecot: ${d:-down}, postfix: ${p:-down})"
  return 1
}

need_user() {
  [ $# -ge 1 ] && [ -n "$1" ] || usage
  local i
  for ((i = 0; i < ${#USERS[@]}; i += 2)); do
    [ "${USERS[i]}" = "$1" ] && return 0
  done
  die "unknown user: $1"
}

need_running() {
  [ -n "$(dovecot_pid)" ] || die "dovecot of $STATE is not running (servers.sh start first)"
}

cmd_deliver() {
  [ $# -ge 2 ] || usage
  local user=$1 file
  shift
  need_user "$user"
  need_running
  for file in "$@"; do
    if [ "$file" = "-" ]; then
      doveadm -c "$DOVECOT_CONF" save -u "$user" -m INBOX
    else
      [ -r "$file" ] || die "cannot read $file"
      doveadm -c "$DOVECOT_CONF" save -u "$user" -m INBOX <"$file"
    fi
  done
}

cmd_clear() {
  [ $# -eq 1 ] || usage
  need_user "$1"
  need_running
  doveadm -c "$DOVECOT_CONF" expunge -u "$1" mailbox INBOX all
}

cmd_count() {
  [ $# -eq 1 ] || usage
  need_user "$1"
  need_running
  doveadm -c "$DOVECOT_CONF" -f flow mailbox status -u "$1" messages INBOX \
    | sed -n 's/.*messages=\([0-9]*\).*/\1/p'
}

# Any doveadm command against this run's Dovecot (tests that need a server
# side change, such as a new UIDVALIDITY).
cmd_doveadm() {
  need_running
  doveadm -c "$DOVECOT_CONF" "$@"
}

case "$CMD" in
  start) cmd_start ;;
  stop) cmd_stop ;;
  status) cmd_status ;;
  deliver) cmd_deliver "$@" ;;
  clear) cmd_clear "$@" ;;
  count) cmd_count "$@" ;;
  doveadm) cmd_doveadm "$@" ;;
  *) usage ;;
esac
