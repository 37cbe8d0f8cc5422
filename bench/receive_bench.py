#!/usr/bin/env python3
"""Receive benchmark: a full first retrieval of N messages by `mailctl receive`
through each way, against mpop retrieving the same mailbox into a maildir.

Starts its own Dovecot with tests/harness/servers.sh, fills two mailboxes with
N messages of the received-mail corpus (cycled in file-name order), then:

  component way   bob@test.local over POP3 + STLS    vs  mpop over POP3 + STLS
  libcurl way     dave@tls.test over POP3S           vs  mpop over POP3S
                  (tls.test is the special provider; pop.tls.test:995 is
                  redirected to the harness with MAILCLIENT_CONNECT_TO)

and prints wall time, messages per second and peak memory (max RSS) of each
run and the ratio ours/mpop per way. The component way runs once more per
round into an account whose body search index is made first, to show what
indexing the bodies as they are stored costs (before the plain run in even
rounds, after it in odd ones). mpop only writes files; ours decodes,
saves attachments and stores rows. Each way is measured --repeat times (both
programs in the same round) to show the noise; the summary gives the median.

Without --build it configures and builds a Release mailctl in build-bench/
of the source tree first.

    bench/receive_bench.py [--build BUILD_DIR] [-n 2000] [--repeat 3] [--keep]
"""

import argparse
import configparser
import os
import statistics
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
SERVERS = ROOT / "tests" / "harness" / "servers.sh"
CORPUS = ROOT / "tests" / "retrieval" / "corpus"

WAYS = [
    # name, account, port key, STLS (else implicit TLS), certificate name
    ("component way (POP3+STLS)", "bob@test.local", "pop3", True, "pop.test.local"),
    ("libcurl way (POP3S)", "dave@tls.test", "pop3s", False, "pop.tls.test"),
]


def run_measured(args, env=None, stdin=None):
    """Runs a command; returns (seconds, max RSS in KiB, exit status, stdout, stderr)."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        start = time.monotonic()
        proc = subprocess.Popen(args, env=env, stdin=subprocess.PIPE if stdin is not None else subprocess.DEVNULL,
                                stdout=out, stderr=err)
        if stdin is not None:
            proc.stdin.write(stdin)
            proc.stdin.close()
        _, status, usage = os.wait4(proc.pid, 0)
        seconds = time.monotonic() - start
        proc.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        return seconds, usage.ru_maxrss, proc.returncode, out.read().decode(errors="replace"), \
            err.read().decode(errors="replace")


def read_harness(state):
    ini = configparser.ConfigParser(interpolation=None)
    ini.read(state / "harness.ini")
    unquote = lambda v: v.strip().strip('"')
    ports = {k: int(unquote(v)) for k, v in ini["ports"].items()}
    users = {}
    section = ini["users"]
    for i in range(1, int(unquote(section["size"])) + 1):
        users[unquote(section[f"{i}\\address"])] = (unquote(section[f"{i}\\password"]),
                                                   unquote(section[f"{i}\\maildir"]))
    return unquote(ini["server"]["host"]), unquote(ini["server"]["ca_file"]), ports, users


def fill_mailbox(state, address, maildir, messages):
    """The first message goes through doveadm (which makes the maildir); the
    rest are written straight into Maildir/new, which Dovecot picks up."""
    subprocess.run([str(SERVERS), "clear", str(state), address], check=True, stdout=subprocess.DEVNULL)
    subprocess.run([str(SERVERS), "deliver", str(state), address, "-"], input=messages[0], check=True)
    new = pathlib.Path(maildir) / "new"
    owner = pathlib.Path(maildir).stat()
    stamp = int(time.time())
    for i, raw in enumerate(messages[1:], start=2):
        path = new / f"{stamp}.M{i}P{os.getpid()}.bench"
        path.write_bytes(raw)
        os.chown(path, owner.st_uid, owner.st_gid)
        os.chmod(path, 0o600)
    count = subprocess.run([str(SERVERS), "count", str(state), address], check=True,
                           capture_output=True, text=True).stdout.strip()
    if int(count) != len(messages):
        sys.exit(f"receive_bench: {address} holds {count} messages, expected {len(messages)}")


def ours(mailctl, profile, address, password, pop_arg, env, body_index=False):
    add = [str(mailctl), "account", "add", address, "--pop", pop_arg, "--smtp", "127.0.0.1:25", "--no-login-test"]
    subprocess.run(add, env=env, input=(password + "\n").encode(), check=True, stdout=subprocess.DEVNULL)
    if body_index:
        # A body search makes the body index; from then on every stored
        # mail is indexed as the run commits it.
        subprocess.run([str(mailctl), "list", address, "--search", "xqzvk"], env=env, check=True,
                       stdout=subprocess.DEVNULL)
    seconds, rss, status, out, err = run_measured([str(mailctl), "receive", address], env=env)
    if status != 0:
        sys.exit(f"receive_bench: mailctl receive {address} failed ({status}):\n{err[-2000:]}")
    return seconds, rss, int(out.strip().splitlines()[-1])


def mpop(work, host, ca_file, port, starttls, cert_name, address, password, messages):
    maildir = work / ("mpop-" + address)
    for sub in ("cur", "new", "tmp"):
        (maildir / sub).mkdir(parents=True, exist_ok=True)
    secret = work / ("password-" + address)
    secret.write_text(password)
    secret.chmod(0o600)
    args = ["mpop", "--host=" + host, f"--port={port}", "--user=" + address,
            "--passwordeval=cat " + str(secret), "--tls=on", "--tls-starttls=" + ("on" if starttls else "off"),
            "--tls-trust-file=" + ca_file, "--tls-host-override=" + cert_name, "--keep=on", "--only-new=off",
            "--received-header=off", "--uidls-file=" + str(work / ("uidls-" + address)),
            "--delivery=maildir," + str(maildir), "--quiet"]
    seconds, rss, status, out, err = run_measured(args)
    if status != 0:
        sys.exit(f"receive_bench: mpop {address} failed ({status}):\n{err[-2000:]}")
    got = len(list((maildir / "new").iterdir())) + len(list((maildir / "cur").iterdir()))
    if got != messages:
        sys.exit(f"receive_bench: mpop delivered {got} of {messages} messages")
    return seconds, rss


def release_build():
    """Configures and builds a Release mailctl in build-bench/; returns the folder."""
    build = ROOT / "build-bench"
    subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(build), "--target", "mailctl"], check=True)
    return build


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", help="build folder holding cli/mailctl (default: a Release build made here)")
    parser.add_argument("-n", "--messages", type=int, default=2000)
    parser.add_argument("--repeat", type=int, default=3, help="rounds per way")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    args = parser.parse_args()
    if not args.build:
        args.build = release_build()

    mailctl = pathlib.Path(args.build).resolve() / "cli" / "mailctl"
    if not mailctl.exists():
        sys.exit(f"receive_bench: {mailctl} not found; build the mailctl target first")
    if shutil.which("mpop") is None:
        sys.exit("receive_bench: mpop is not installed (scripts/install-deps.sh)")

    corpus = sorted(CORPUS.glob("*.eml"))
    if not corpus:
        sys.exit(f"receive_bench: no corpus in {CORPUS}")
    mix = [corpus[i % len(corpus)].read_bytes() for i in range(args.messages)]
    blanks = sum(1 for i in range(args.messages) if corpus[i % len(corpus)].name == "missing-from.eml")

    work = pathlib.Path(tempfile.mkdtemp(prefix="receive-bench-"))
    # The servers' own users must reach the state folder.
    os.chmod(work, 0o755)
    state = work / "harness"
    try:
        subprocess.run([str(SERVERS), "start", str(state)], check=True, stdout=subprocess.DEVNULL)
        host, ca_file, ports, users = read_harness(state)
        print(f"filling two mailboxes with {args.messages} messages of {len(corpus)} corpus files ...", flush=True)
        for _, address, *_ in WAYS:
            fill_mailbox(state, address, users[address][1], mix)

        results = []
        indexed = []
        for round_no in range(1, args.repeat + 1):
            for name, address, port_key, starttls, cert_name in WAYS:
                password = users[address][0]
                profile = work / f"profile-{round_no}-{address}"
                profile.mkdir()
                (profile / "config.ini").write_text(
                    f"[Security]\nExtraCaFile={ca_file}\n[Retrieval]\nTlsProviderDomain=tls.test\n")
                env = dict(os.environ, MAILCLIENT_HOME=str(profile),
                           MAILCLIENT_CONNECT_TO=f"pop.tls.test:995:{host}:{ports['pop3s']}")
                env.pop("MAILCLIENT_DEBUG", None)
                pop_arg = f"{host}:{ports['pop3']}" if starttls else "pop.tls.test:995"
                indexed_profile = work / f"profile-{round_no}-{address}-indexed"
                if starttls:
                    # The same way into an account whose bodies are indexed.
                    shutil.copytree(profile, indexed_profile,
                                    ignore=lambda folder, names: [n for n in names if n != "config.ini"])

                def with_index():
                    return ours(mailctl, indexed_profile, address, password, pop_arg,
                                env | {"MAILCLIENT_HOME": str(indexed_profile)}, body_index=True)

                # Every other round indexes first: the second run of a round
                # finds the server's files in the page cache.
                index_first = starttls and round_no % 2 == 0
                if index_first:
                    i_sec, _, i_stored = with_index()
                o_sec, o_rss, stored = ours(mailctl, profile, address, password, pop_arg, env)
                if stored != args.messages - blanks:
                    sys.exit(f"receive_bench: {name} stored {stored}, expected {args.messages - blanks}")
                m_sec, m_rss = mpop(work / f"mpop-{round_no}", host, ca_file, ports[port_key], starttls, cert_name,
                                    address, password, args.messages)
                results.append((round_no, name, o_sec, o_rss, stored, m_sec, m_rss))
                if starttls:
                    if not index_first:
                        i_sec, _, i_stored = with_index()
                    if i_stored != stored:
                        sys.exit(f"receive_bench: {name} with the body index stored {i_stored}, expected {stored}")
                    indexed.append((round_no, i_sec, o_sec, i_stored))

        n = args.messages
        print(f"\n{n} messages ({blanks} without sender, not stored by ours), {args.repeat} rounds")
        print(f"{'round':>5} {'way':28} {'ours s':>8} {'msg/s':>8} {'peak MiB':>9} {'mpop s':>8} {'msg/s':>8} "
              f"{'peak MiB':>9} {'ours/mpop':>10}")
        for round_no, name, o_sec, o_rss, stored, m_sec, m_rss in results:
            print(f"{round_no:5} {name:28} {o_sec:8.2f} {n / o_sec:8.0f} {o_rss / 1024:9.1f} {m_sec:8.2f} "
                  f"{n / m_sec:8.0f} {m_rss / 1024:9.1f} {o_sec / m_sec:10.2f}")
        print("\nmedian")
        for name, *_ in WAYS:
            rows = [r for r in results if r[1] == name]
            o_med = statistics.median(r[2] for r in rows)
            m_med = statistics.median(r[5] for r in rows)
            ratios = [r[2] / r[5] for r in rows]
            print(f"{'':5} {name:28} {o_med:8.2f} {n / o_med:8.0f} {'':9} {m_med:8.2f} {n / m_med:8.0f} {'':9} "
                  f"{statistics.median(ratios):10.2f}  (ratio {min(ratios):.2f}..{max(ratios):.2f})")
        if indexed:
            print("\nbody index (component way): receive with the index made first against without it")
            for round_no, i_sec, o_sec, i_stored in indexed:
                print(f"{round_no:5} with {i_sec:8.2f} s {n / i_sec:8.0f} msg/s   without {o_sec:8.2f} s "
                      f"{n / o_sec:8.0f} msg/s   cost {100 * (i_sec / o_sec - 1):+6.1f}%")
            costs = [100 * (i / o - 1) for _, i, o, _ in indexed]
            print(f"median cost of the body index: {statistics.median(costs):+.1f}% of the receive time "
                  f"(range {min(costs):+.1f}..{max(costs):+.1f}%; target at most 10%)")
    finally:
        subprocess.run([str(SERVERS), "stop", str(state)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if args.keep:
            print(f"work folder kept: {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
