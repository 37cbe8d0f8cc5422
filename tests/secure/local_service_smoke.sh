#!/usr/bin/env bash
# The local secure mail service that scripts/run.sh starts, without the GUI:
# base URL and trust written to config.ini, the service answering over TLS
# with the local CA, a CA file of the user's kept trusted, the same CA on the
# next start, everything given back and the process gone after stop, and a
# service the user configured left alone.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
: "${MAILCTL:?}" "${SECUREMAILD:?}"
export MAILCTL SECUREMAILD
profile=$(mktemp -d)
trap '"$ROOT/scripts/local-service.sh" stop "$profile" >/dev/null 2>&1 || true; rm -rf "$profile"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
config() { MAILCLIENT_HOME=$profile "$MAILCTL" config "$@"; }
answers() { # URL CAFILE: an HTTP answer over TLS verified with CAFILE
  python3 - "$1" "$2" <<'PY'
import ssl, sys, urllib.error, urllib.request
ctx = ssl.create_default_context(cafile=sys.argv[2])
try:
    urllib.request.urlopen(sys.argv[1] + "/MailServer/indexPage.action?uid=1", context=ctx, timeout=20).close()
except urllib.error.HTTPError:
    pass
PY
}

# A CA file the user trusts already.
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=users own CA" \
  -keyout "$profile/own.key" -out "$profile/own-ca.pem" 2>/dev/null
config set Security/ExtraCaFile "$profile/own-ca.pem"

url=$("$ROOT/scripts/local-service.sh" start "$profile")
[[ $url =~ ^https://127\.0\.0\.1:[0-9]+$ ]] || fail "base URL $url"
[ "$(config get SecureService/BaseUrl)" = "$url" ] || fail "BaseUrl not written"
bundle=$(config get Security/ExtraCaFile)
[ "$bundle" = "$profile/service/trust-bundle.pem" ] || fail "ExtraCaFile is $bundle"
grep -c "BEGIN CERTIFICATE" "$bundle" | grep -qx 2 || fail "bundle does not hold both CAs"
answers "$url" "$bundle" || fail "no TLS answer with the bundle"
pid=$(cat "$profile/service/securemaild.pid")
# Enrollment needs the profile's secret: mailctl sends it, others have none.
[ "$(stat -c %a "$profile/service/enroll.secret")" = 600 ] || fail "enrollment secret not private"
[ "$(stat -c %a "$profile/service/store.sqlite")" = 600 ] || fail "store not private"
enroll_status() { # URL CAFILE QUERY: the HTTP status of an enrollment call
  python3 - "$1" "$2" "$3" <<'PY'
import ssl, sys, urllib.error, urllib.request
ctx = ssl.create_default_context(cafile=sys.argv[2])
try:
    with urllib.request.urlopen(sys.argv[1] + "/MailServer/enroll.action?" + sys.argv[3], context=ctx, timeout=20) as r:
        print(r.status)
except urllib.error.HTTPError as e:
    print(e.code)
PY
}
[ "$(enroll_status "$url" "$bundle" "op=finish&userMail=intruder@example.org")" = 403 ] \
  || fail "enrollment without the secret taken"
printf 'pw\n' | MAILCLIENT_HOME=$profile "$MAILCTL" account add owner@example.org --pop 127.0.0.1:1 \
  --smtp 127.0.0.1:1 --no-login-test >/dev/null || fail "account add"
MAILCLIENT_HOME=$profile "$MAILCTL" service enroll owner@example.org </dev/null >/dev/null \
  || fail "mailctl did not enroll with the profile's secret"
[ -s "$profile/Accounts/owner@example.org/ServiceToken" ] || fail "no token after enrollment"
MAILCLIENT_HOME=$profile "$MAILCTL" service revoke owner@example.org >/dev/null || fail "revoke"
[ ! -e "$profile/Accounts/owner@example.org/ServiceToken" ] || fail "token kept after revoke"
[ "$("$ROOT/scripts/local-service.sh" start "$profile")" = "$url" ] || fail "second start did not reuse the service"
ca_sum=$(sha256sum <"$profile/service/ca.pem")
[ "$(stat -c %a "$profile/service/server.key")" = 600 ] || fail "server key not private"
[ ! -e "$profile/service/ca.key" ] || fail "CA key kept"

"$ROOT/scripts/local-service.sh" stop "$profile"
! kill -0 "$pid" 2>/dev/null || fail "securemaild still running"
[ -z "$(config get SecureService/BaseUrl)" ] || fail "BaseUrl left behind"
[ "$(config get Security/ExtraCaFile)" = "$profile/own-ca.pem" ] || fail "ExtraCaFile not given back"

url=$("$ROOT/scripts/local-service.sh" start "$profile")
[ "$(sha256sum <"$profile/service/ca.pem")" = "$ca_sum" ] || fail "CA made anew"
answers "$url" "$profile/service/ca.pem" || fail "no TLS answer after restart"
"$ROOT/scripts/local-service.sh" stop "$profile"

config set SecureService/BaseUrl "https://service.example.org"
[ "$("$ROOT/scripts/local-service.sh" start "$profile" 2>/dev/null)" = "https://service.example.org" ] \
  || fail "configured service not reported"
[ ! -e "$profile/service/securemaild.pid" ] || fail "started despite a configured service"
"$ROOT/scripts/local-service.sh" stop "$profile"
[ "$(config get SecureService/BaseUrl)" = "https://service.example.org" ] || fail "configured BaseUrl changed"
echo "local service smoke: ok"
