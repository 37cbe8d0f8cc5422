#!/usr/bin/env python3
"""Helpers of servers.sh that are awkward in bash.

  free-ports N                 print N free loopback TCP ports
  probe --token T --ca F [--ca-untrusted F] ...
                               wait until every server port answers as this run's server
  processes --sid PID ... --dovecot-conf F --postfix-dir D [--dovecot-instance N]
                               print the pids that belong to one state dir
  write-ini PATH               write harness.ini from the HARNESS_* environment
"""
import argparse
import os
import socket
import ssl
import sys
import time


def free_ports(count):
    # Holding every socket open until all are chosen keeps the ports apart.
    socks = []
    try:
        for _ in range(count):
            s = socket.socket()
            s.bind(("127.0.0.1", 0))
            socks.append(s)
        return [s.getsockname()[1] for s in socks]
    finally:
        for s in socks:
            s.close()


def read_line(f):
    line = f.readline(4096)
    if not line:
        raise ConnectionError("connection closed before the greeting")
    return line.decode("utf-8", "replace").rstrip("\r\n")


def read_smtp_reply(f):
    lines = []
    while True:
        line = read_line(f)
        lines.append(line)
        if len(line) < 4 or line[3] != "-":
            return lines


def check_port(kind, port, token, contexts):
    """Returns None when the port answers as this run's server, else a reason."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=5)
    try:
        if kind in ("pop3s", "smtps", "smtps-untrusted", "imaps"):
            # The certificate of this run's CA proves the listener is ours.
            ctx = contexts["untrusted" if kind.endswith("untrusted") else "trusted"]
            sock = ctx.wrap_socket(sock, server_hostname="localhost")
        f = sock.makefile("rb")
        greeting = read_line(f)
        if token not in greeting:
            return f"greeting without this run's token: {greeting!r}"
        if kind == "pop3":
            sock.sendall(b"CAPA\r\n")
            caps = []
            line = read_line(f)
            if line.startswith("+OK"):
                while True:
                    line = read_line(f)
                    if line == ".":
                        break
                    caps.append(line.upper())
            if "STLS" not in caps:
                return f"STLS not offered: {caps}"
            sock.sendall(b"QUIT\r\n")
        elif kind == "imap":
            sock.sendall(b"a CAPABILITY\r\n")
            caps = ""
            while True:
                line = read_line(f)
                if line.startswith("* CAPABILITY"):
                    caps = line.upper()
                if line.startswith("a "):
                    break
            if "STARTTLS" not in caps.split():
                return f"STARTTLS not offered: {caps}"
            sock.sendall(b"a LOGOUT\r\n")
        elif kind.startswith("smtp"):
            sock.sendall(b"EHLO probe.test.local\r\n")
            reply = read_smtp_reply(f)
            if not reply[-1].startswith("250"):
                return f"EHLO refused: {reply!r}"
            starttls = any(line[4:].upper() == "STARTTLS" for line in reply)
            if starttls != (kind in ("smtp-starttls", "smtp-untrusted")):
                return f"STARTTLS {'not ' if not starttls else ''}offered: {reply!r}"
            sock.sendall(b"QUIT\r\n")
        return None
    finally:
        sock.close()


def probe(args):
    contexts = {"trusted": ssl.create_default_context(cafile=args.ca)}
    if args.ca_untrusted:
        contexts["untrusted"] = ssl.create_default_context(cafile=args.ca_untrusted)
    pending = {}
    for kind in ("pop3", "pop3s", "smtp", "smtp_starttls", "smtps", "smtp_untrusted", "smtps_untrusted",
                 "imap", "imaps"):
        port = getattr(args, kind)
        if port:
            pending[kind.replace("_", "-")] = port
    deadline = time.monotonic() + args.timeout
    reasons = {}
    while pending:
        for kind, port in list(pending.items()):
            try:
                reason = check_port(kind, port, args.token, contexts)
            except (OSError, ssl.SSLError, ConnectionError) as e:
                reason = str(e) or e.__class__.__name__
            if reason is None:
                print(f"{kind} port {port} answers")
                del pending[kind]
            else:
                reasons[kind] = reason
        if not pending:
            break
        if time.monotonic() > deadline:
            for kind, port in pending.items():
                print(f"{kind} port {port} did not answer in {args.timeout} s: {reasons.get(kind)}",
                      file=sys.stderr)
            return 1
        time.sleep(0.2)
    return 0


def processes(args):
    sids = set(args.sid or [])
    own = os.getpid()
    conf_arg = b"-c\0" + args.dovecot_conf.encode() + b"\0"
    pf_env = b"MAIL_CONFIG=" + args.postfix_dir.encode()
    # Dovecot's children carry the instance name in their process title.
    title = (args.dovecot_instance + "/").encode() if args.dovecot_instance else None
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) in (own, os.getppid()):
            continue
        try:
            with open(f"/proc/{name}/stat", "rb") as f:
                stat = f.read()
            # Field 6 (session id) follows the parenthesised command name.
            sid = int(stat[stat.rindex(b")") + 2:].split()[3])
            hit = sid in sids
            if not hit:
                with open(f"/proc/{name}/cmdline", "rb") as f:
                    cmdline = f.read() + b"\0"
                hit = conf_arg in cmdline or (title is not None and title in cmdline)
            if not hit:
                with open(f"/proc/{name}/environ", "rb") as f:
                    hit = pf_env in f.read().split(b"\0")
        except (OSError, ValueError):
            continue
        if hit:
            found.append(name)
    print(" ".join(found))
    return 0


def ini_quote(value):
    # QSettings takes a double-quoted value literally, apart from backslash escapes.
    return '"' + value.replace("\\", "\\\\").replace('"', '\\"') + '"'


def write_ini(args):
    env = os.environ
    state = env["HARNESS_STATE"]
    root = env["HARNESS_ROOT"]  # where the files are: state itself or a side folder
    users = env["HARNESS_USERS"].split("\n")
    lines = [
        "[server]",
        "host=127.0.0.1",
        "ca_file=" + ini_quote(root + "/tls/ca.pem"),
        # Signs the certificate of the *_untrusted ports; clients are not
        # meant to trust it.
        "untrusted_ca_file=" + ini_quote(root + "/tls/untrusted-ca.pem"),
        "state_dir=" + ini_quote(state),
        "maildir_root=" + ini_quote(root + "/mail"),
        "server_names=" + ini_quote(env["HARNESS_SERVER_NAMES"]),
        "dovecot_log=" + ini_quote(root + "/dovecot/dovecot.log"),
        "postfix_log=" + ini_quote(root + "/postfix/postfix.log"),
        "",
        "[ports]",
    ]
    for key in ("pop3", "pop3s", "smtp_submission", "smtps", "smtp_plain", "smtp_untrusted", "smtps_untrusted"):
        lines.append(f"{key}={int(env['HARNESS_PORT_' + key.upper()])}")
    for key in ("imap", "imaps"):
        lines.append(f"{key}={int(env['HARNESS_PORT_' + key.upper()])}")
    lines += ["", "[users]"]
    for i in range(0, len(users) - 1, 2):
        n = i // 2 + 1
        address, password = users[i], users[i + 1]
        local, domain = address.split("@")
        lines.append(f"{n}\\address={ini_quote(address)}")
        lines.append(f"{n}\\password={ini_quote(password)}")
        lines.append(f"{n}\\maildir={ini_quote(f'{root}/mail/{domain}/{local}/Maildir')}")
    lines.append(f"size={len(users) // 2}")
    tmp = args.path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(tmp, args.path)
    return 0


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("free-ports")
    p.add_argument("count", type=int)
    p = sub.add_parser("probe")
    p.add_argument("--timeout", type=float, default=30)
    p.add_argument("--token", required=True)
    p.add_argument("--ca", required=True)
    p.add_argument("--ca-untrusted")
    for kind in ("pop3", "pop3s", "smtp", "smtp-starttls", "smtps", "smtp-untrusted", "smtps-untrusted",
                 "imap", "imaps"):
        p.add_argument("--" + kind, type=int)
    p = sub.add_parser("processes")
    p.add_argument("--sid", type=int, action="append")
    p.add_argument("--dovecot-conf", required=True)
    p.add_argument("--postfix-dir", required=True)
    p.add_argument("--dovecot-instance")
    p = sub.add_parser("write-ini")
    p.add_argument("path")
    args = parser.parse_args()

    if args.command == "free-ports":
        print(" ".join(str(p) for p in free_ports(args.count)))
        return 0
    return {"probe": probe, "processes": processes, "write-ini": write_ini}[args.command](args)


if __name__ == "__main__":
    sys.exit(main())
