#!/usr/bin/env python3
"""IMAP benchmark: the first sync of N mixed messages by `mailctl sync`, against
mbsync (isync) fetching the same mailbox into a Maildir in the same run.

Starts its own Dovecot with tests/harness/servers.sh, fills bob@test.local's
INBOX with N messages of the received-mail corpus (cycled in file-name order),
then per round, both over IMAPS from the same server:

  ours     mailctl sync into a fresh profile (each message fetched, decoded
           through the received-message path, attachments saved, rows stored)
  mbsync   a fresh Maildir, Sync Pull of INBOX (messages written as files)

and prints wall time, messages per second and peak memory (max RSS, from
wait4's rusage) of each run and the ratio ours/mbsync, then the median and the
spread over --repeat rounds.

Without --build it configures and builds a Release mailctl in build-bench/
of the source tree first.

    bench/imap_bench.py [--build BUILD_DIR] [-n 2000] [--repeat 3] [--mbsync-no-fsync] [--keep]
"""

import argparse
import re
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
from receive_bench import CORPUS, SERVERS, fill_mailbox, read_harness, release_build, run_measured  # noqa: E402

ADDRESS = "bob@test.local"


def unique(raw, i):
    head_end = raw.find(b"\r\n\r\n") if b"\r\n\r\n" in raw else raw.find(b"\n\n")
    head, body = (raw, b"") if head_end < 0 else (raw[:head_end], raw[head_end:])
    eol = b"\r\n" if b"\r\n" in head else b"\n"
    head = re.sub(rb"(?im)^message-id:", b"X-Corpus-Message-ID:", head)
    return b"Message-ID: <bench-%d@test.local>" % i + eol + head + body


def ours(mailctl, profile, host, port, password, ca_file):
    profile.mkdir()
    (profile / "config.ini").write_text(f"[Security]\nExtraCaFile={ca_file}\n")
    # Port 993 is IMAPS to the client: the certificate's mail.test.local:993
    # is led to the harness's IMAPS port.
    env = dict(os.environ, MAILCLIENT_HOME=str(profile), MAILCLIENT_CONNECT_TO=f"mail.test.local:993:{host}:{port}")
    env.pop("MAILCLIENT_DEBUG", None)
    add = [str(mailctl), "account", "add", ADDRESS, "--imap", "mail.test.local:993", "--smtp", f"{host}:25",
           "--no-login-test"]
    subprocess.run(add, env=env, input=(password + "\n").encode(), check=True, stdout=subprocess.DEVNULL)
    seconds, rss, status, out, err = run_measured([str(mailctl), "sync", ADDRESS], env=env)
    if status != 0:
        sys.exit(f"imap_bench: mailctl sync failed ({status}):\n{err[-2000:]}")
    return seconds, rss, int(out.strip().splitlines()[-1])


def mbsync(work, port, ca_file, password, fsync):
    work.mkdir()
    secret = work / "password"
    secret.write_text(password)
    secret.chmod(0o600)
    maildir = work / "Maildir"
    maildir.mkdir()
    config = work / "mbsyncrc"
    # The harness certificate names localhost; mbsync checks the name.
    # mbsync flushes every message to disk by default (FSync yes).
    config.write_text(f"""FSync {"yes" if fsync else "no"}

IMAPAccount bench
Host localhost
Port {port}
User {ADDRESS}
PassCmd "cat {secret}"
SSLType IMAPS
CertificateFile {ca_file}
AuthMechs PLAIN

IMAPStore bench-far
Account bench

MaildirStore bench-near
Path {maildir}/
Inbox {maildir}/INBOX

Channel bench
Far :bench-far:
Near :bench-near:
Patterns INBOX
Create Near
Sync Pull
SyncState *
""")
    seconds, rss, status, out, err = run_measured(["mbsync", "-c", str(config), "-q", "bench"])
    if status != 0:
        sys.exit(f"imap_bench: mbsync failed ({status}):\n{err[-2000:]}")
    inbox = maildir / "INBOX"
    got = sum(len(list((inbox / sub).iterdir())) for sub in ("cur", "new"))
    return seconds, rss, got


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", help="build folder holding cli/mailctl (default: a Release build made here)")
    parser.add_argument("-n", "--messages", type=int, default=2000)
    parser.add_argument("--repeat", type=int, default=3, help="rounds")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    parser.add_argument("--mbsync-no-fsync", action="store_true",
                        help="mbsync without its flush of each message (FSync no)")
    args = parser.parse_args()
    if not args.build:
        args.build = release_build()
    mailctl = pathlib.Path(args.build).resolve() / "cli" / "mailctl"
    if not mailctl.exists():
        sys.exit(f"imap_bench: {mailctl} not found; build the mailctl target first")
    if shutil.which("mbsync") is None:
        sys.exit("imap_bench: mbsync is not installed (isync; scripts/install-deps.sh)")

    corpus = sorted(CORPUS.glob("*.eml"))
    # A Message-ID of its own for each copy: the sync keeps one mail per
    # Message-ID, as a user's mailbox has.
    mix = [unique(corpus[i % len(corpus)].read_bytes(), i) for i in range(args.messages)]
    blanks = sum(1 for i in range(args.messages) if corpus[i % len(corpus)].name == "missing-from.eml")

    work = pathlib.Path(tempfile.mkdtemp(prefix="imap-bench-"))
    os.chmod(work, 0o755)
    state = work / "harness"
    try:
        subprocess.run([str(SERVERS), "start", str(state)], check=True, stdout=subprocess.DEVNULL)
        host, ca_file, ports, users = read_harness(state)
        password, maildir = users[ADDRESS]
        print(f"filling {ADDRESS} with {args.messages} messages of {len(corpus)} corpus files ...", flush=True)
        fill_mailbox(state, ADDRESS, maildir, mix)

        results = []
        for round_no in range(1, args.repeat + 1):
            # Alternate who goes first, so neither always meets a cold cache.
            order = ["ours", "mbsync"] if round_no % 2 else ["mbsync", "ours"]
            got = {}
            for who in order:
                if who == "ours":
                    got[who] = ours(mailctl, work / f"profile-{round_no}", host, ports["imaps"], password, ca_file)
                else:
                    got[who] = mbsync(work / f"mbsync-{round_no}", ports["imaps"], ca_file, password,
                                      not args.mbsync_no_fsync)
            o_sec, o_rss, stored = got["ours"]
            m_sec, m_rss, fetched = got["mbsync"]
            if stored != args.messages - blanks:
                sys.exit(f"imap_bench: ours stored {stored}, expected {args.messages - blanks}")
            if fetched != args.messages:
                sys.exit(f"imap_bench: mbsync fetched {fetched} of {args.messages}")
            results.append((round_no, o_sec, o_rss, m_sec, m_rss))

        n = args.messages
        print(f"\n{n} messages over IMAPS ({blanks} without sender, not stored by ours), {args.repeat} rounds")
        print(f"{'round':>5} {'ours s':>8} {'msg/s':>8} {'peak MiB':>9} {'mbsync s':>9} {'msg/s':>8} {'peak MiB':>9} "
              f"{'ours/mbsync':>12}")
        for round_no, o_sec, o_rss, m_sec, m_rss in results:
            print(f"{round_no:5} {o_sec:8.2f} {n / o_sec:8.0f} {o_rss / 1024:9.1f} {m_sec:9.2f} {n / m_sec:8.0f} "
                  f"{m_rss / 1024:9.1f} {o_sec / m_sec:12.2f}")
        ratios = [r[1] / r[3] for r in results]
        o_med = statistics.median(r[1] for r in results)
        m_med = statistics.median(r[3] for r in results)
        print(f"{'median':>5} {o_med:8.2f} {n / o_med:8.0f} {statistics.median(r[2] for r in results) / 1024:9.1f} "
              f"{m_med:9.2f} {n / m_med:8.0f} {statistics.median(r[4] for r in results) / 1024:9.1f} "
              f"{statistics.median(ratios):12.2f}  (ratio {min(ratios):.2f}..{max(ratios):.2f}; target <= 1.0)")
    finally:
        subprocess.run([str(SERVERS), "stop", str(state)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if args.keep:
            print(f"work folder kept: {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
