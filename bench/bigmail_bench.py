#!/usr/bin/env python3
"""Big-mail benchmark: one message with a large attachment (default 100 MB)
received by `mailctl receive` through each way; prints the message size, the
client's peak memory (max RSS) and their ratio.

Starts its own Dovecot with tests/harness/servers.sh and writes the message
straight into both mailboxes. Without --build it builds a Release mailctl in
build-bench/ first (see receive_bench.py).

    bench/bigmail_bench.py [--build BUILD_DIR] [--mb 100] [--keep]
"""

import argparse
import base64
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import receive_bench as rb  # noqa: E402


def write_big_message(path, megabytes):
    """Writes the message to `path` a piece at a time; returns (message size,
    attachment size). It is never held whole here: a child process starts
    with its parent's peak memory as its own, which would hide the
    client's."""
    block = os.urandom(1 << 20)
    with open(path, "wb") as f:
        f.write(b"From: Sender <sender@test.local>\r\nTo: receiver@test.local\r\nSubject: big attachment\r\n"
                b"Date: Mon, 3 Jun 2024 10:00:00 +0200\r\nMIME-Version: 1.0\r\n"
                b"Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
                b"--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nThe file is attached.\r\n"
                b"--b1\r\nContent-Type: application/octet-stream; name=\"big.bin\"\r\n"
                b"Content-Disposition: attachment; filename=\"big.bin\"\r\n"
                b"Content-Transfer-Encoding: base64\r\n\r\n")
        carry = b""
        for i in range(megabytes):
            # Every MiB differs in its first byte, so nothing repeats.
            chunk = carry + bytes([i & 0xff]) + block[1:]
            cut = len(chunk) - len(chunk) % 57  # whole lines of 76 characters
            f.write(base64.encodebytes(chunk[:cut]).replace(b"\n", b"\r\n"))
            carry = chunk[cut:]
        if carry:
            f.write(base64.encodebytes(carry).replace(b"\n", b"\r\n"))
        f.write(b"--b1--\r\n")
    return path.stat().st_size, megabytes << 20


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", help="build folder holding cli/mailctl (default: a Release build made here)")
    parser.add_argument("--mb", type=int, default=100, help="attachment size in MiB")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    args = parser.parse_args()
    build = pathlib.Path(args.build) if args.build else rb.release_build()
    mailctl = build.resolve() / "cli" / "mailctl"
    if not mailctl.exists():
        sys.exit(f"bigmail_bench: {mailctl} not found; build the mailctl target first")

    work = pathlib.Path(tempfile.mkdtemp(prefix="bigmail-bench-"))
    os.chmod(work, 0o755)
    state = work / "harness"
    try:
        subprocess.run([str(rb.SERVERS), "start", str(state)], check=True, stdout=subprocess.DEVNULL)
        host, ca_file, ports, users = rb.read_harness(state)
        size, attachment = write_big_message(work / "big.eml", args.mb)
        small = b"From: a <a@test.local>\r\nSubject: small\r\n\r\nhello\r\n"
        for _, address, *_ in rb.WAYS:
            # A small message first makes the maildir; the big one follows.
            maildir = pathlib.Path(users[address][1])
            rb.fill_mailbox(state, address, str(maildir), [small])
            target = maildir / "new" / f"{int(time.time())}.M2P{os.getpid()}.bigmail"
            shutil.copyfile(work / "big.eml", target)
            owner = maildir.stat()
            os.chown(target, owner.st_uid, owner.st_gid)
            os.chmod(target, 0o600)
        rows = []
        for name, address, port_key, starttls, cert_name in rb.WAYS:
            password = users[address][0]
            profile = work / f"profile-{address}"
            profile.mkdir()
            (profile / "config.ini").write_text(
                f"[Security]\nExtraCaFile={ca_file}\n[Retrieval]\nTlsProviderDomain=tls.test\n")
            env = dict(os.environ, MAILCLIENT_HOME=str(profile),
                       MAILCLIENT_CONNECT_TO=f"pop.tls.test:995:{host}:{ports['pop3s']}")
            env.pop("MAILCLIENT_DEBUG", None)
            pop_arg = f"{host}:{ports['pop3']}" if starttls else "pop.tls.test:995"
            seconds, rss, stored = rb.ours(mailctl, profile, address, password, pop_arg, env)
            if stored != 2:
                sys.exit(f"bigmail_bench: {name} stored {stored}, expected 2")
            saved = [p.stat().st_size for p in (profile / "Download").rglob("big.bin")]
            if saved != [attachment]:
                sys.exit(f"bigmail_bench: {name} saved {saved}, expected [{attachment}]")
            rows.append((name, seconds, rss * 1024))
        print(f"message {size / 2**20:.1f} MiB (attachment {attachment / 2**20:.0f} MiB, base64)")
        print(f"{'way':28} {'seconds':>8} {'peak MiB':>9} {'peak/message':>13}")
        for name, seconds, rss in rows:
            print(f"{name:28} {seconds:8.1f} {rss / 2**20:9.1f} {rss / size:13.2f}")
    finally:
        subprocess.run([str(rb.SERVERS), "stop", str(state)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if args.keep:
            print(f"work folder kept: {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
