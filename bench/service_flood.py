#!/usr/bin/env python3
"""Flood bench of securemaild's connection handling: unauthenticated
enrollment starts for distinct made-up addresses, and many connections held
open, then the time one more client waits for an answer.

Starts its own securemaild (throw-away CA, SQLite, code mail to a relay of
this script's that takes connections and never answers, so every code
session hangs), then

  1. sends --starts enroll.action?op=start requests for distinct addresses,
     pipelined over --flood-connections keep-alive TLS connections, and
     counts the answers (200 queued, 429 refused by the code limits, 503
     with Retry-After: the code queue is full, anything else is reported);
  2. opens --held TLS connections from several loopback addresses and holds
     them open (each address stays under the per-client cap, so they count
     against the total);
  3. while they are held, times a request from another address, and checks
     that the service still runs.

It prints the counts and the wait; it exits non-zero when the service died,
the wait was 2 s or more, an answer was none of 200, 429 and 503, or more
codes were queued than the code limits allow (per client address, and for the
whole service).

Without --build it configures and builds a Release securemaild in
build-bench/ of the source tree first.

    bench/service_flood.py [--build BUILD_DIR] [--starts 20000] [--held 5000] [--keep]
"""

import argparse
import asyncio
import collections
import os
import pathlib
import re
import resource
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path.insert(0, str(HERE))
from service_bench import launch_service, make_certificates, release_build  # noqa: E402


# The service's defaults of Codes/SendsPerClientPerHour and Codes/SendsPerHour;
# the bench keeps them.
CODES_PER_CLIENT_PER_HOUR = 20
CODES_PER_HOUR = 1000


def silent_relay():
    """A listening socket that completes TCP handshakes and says nothing."""
    relay = socket.socket()
    relay.bind(("127.0.0.1", 0))
    relay.listen(1024)
    return relay


def start_service(securemaild, work, relay_port):
    ini = work / "securemaild.ini"
    ini.write_text(f"""[Server]
Listen="127.0.0.1:0"
Certificate="{work / 'server.pem'}"
PrivateKey="{work / 'server.key'}"
RequestTimeout=30
IdleTimeout=120
[Store]
Url="sqlite:{work / 'store.sqlite'}"
[Keys]
MasterKeyFile="{work / 'master.key'}"
[Codes]
SmtpServer="127.0.0.1:{relay_port}"
SmtpFrom="securemaild@bench.test"
""")
    return launch_service(securemaild, work, ini, "service_flood",
                          env=dict(os.environ, QT_LOGGING_RULES="*.info=false"))


def client_context(work):
    context = ssl.create_default_context(cafile=str(work / "ca.pem"))
    return context


async def open_tls(port, context, source):
    return await asyncio.open_connection("127.0.0.1", port, ssl=context, server_hostname="127.0.0.1",
                                         local_addr=(source, 0))


async def read_answer(reader):
    head = await reader.readuntil(b"\r\n\r\n")
    m = re.search(rb"(?i)\r\ncontent-length:\s*(\d+)", head)
    body = await reader.readexactly(int(m.group(1))) if m else b""
    status = int(head[9:12])
    return status, head, body


async def flood_connection(port, context, index, count, statuses):
    source = f"127.0.5.{1 + index % 250}"
    reader, writer = await open_tls(port, context, source)
    for start in range(0, count, 200):
        burst = b"".join(b"GET /MailServer/enroll.action?op=start&userMail=made-up-%d-%d@flood.test HTTP/1.1\r\n"
                         b"Host: 127.0.0.1\r\n\r\n" % (index, i) for i in range(start, min(count, start + 200)))
        writer.write(burst)
        await writer.drain()
        for _ in range(start, min(count, start + 200)):
            status, head, _ = await read_answer(reader)
            if status == 503 and b"retry-after:" not in head.lower():
                status = -503
            statuses[status] += 1
    writer.close()


async def hold(port, context, index, held):
    source = f"127.0.6.{1 + index // 100}"
    try:
        reader, writer = await open_tls(port, context, source)
        held.append(writer)
    except OSError:
        pass


async def user_wait(port, context):
    started = time.monotonic()
    reader, writer = await asyncio.wait_for(open_tls(port, context, "127.0.0.99"), 10)
    writer.write(b"GET /MailServer/indexPage.action?uid=user HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    status, _, body = await asyncio.wait_for(read_answer(reader), 10)
    elapsed = time.monotonic() - started
    writer.close()
    return status, b"user" in body, elapsed


async def run(port, context, args):
    statuses = collections.Counter()
    per = args.starts // args.flood_connections
    began = time.monotonic()
    await asyncio.gather(*(flood_connection(port, context, i, per, statuses) for i in range(args.flood_connections)))
    print(f"enrollment starts: {sum(statuses.values())} in {time.monotonic() - began:.1f} s: "
          + ", ".join(f"{k}: {v}" for k, v in sorted(statuses.items())))
    held = []
    began = time.monotonic()
    for chunk in range(0, args.held, 500):
        await asyncio.gather(*(hold(port, context, i, held) for i in range(chunk, min(args.held, chunk + 500))))
    print(f"connections held open: {len(held)} of {args.held} in {time.monotonic() - began:.1f} s")
    status, own, elapsed = await user_wait(port, context)
    print(f"a user's request while they are held: status {status}, own answer {own}, {elapsed * 1000:.0f} ms")
    for writer in held:
        writer.close()
    return statuses, status, own, elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", help="build folder holding service/securemaild (default: build one)")
    parser.add_argument("--starts", type=int, default=20000)
    parser.add_argument("--flood-connections", type=int, default=50)
    parser.add_argument("--held", type=int, default=5000)
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    args = parser.parse_args()

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    if hard < args.held + 1024:
        sys.exit(f"service_flood: the descriptor limit {hard} is too low for {args.held} held connections")
    build = pathlib.Path(args.build) if args.build else release_build(("securemaild",))
    securemaild = build / "service" / "securemaild"
    if not securemaild.exists():
        securemaild = build / "securemaild"
    work = pathlib.Path(tempfile.mkdtemp(prefix="service-flood-"))
    relay = silent_relay()
    proc = None
    failed = False
    try:
        make_certificates(work)
        proc, port = start_service(securemaild, work, relay.getsockname()[1])
        statuses, status, own, elapsed = asyncio.run(run(port, client_context(work), args))
        alive = proc.poll() is None
        print(f"service still running: {alive}")
        odd = {k: v for k, v in statuses.items() if k not in (200, 429, 503)}
        addresses = min(args.flood_connections, 250)
        allowed = min(addresses * CODES_PER_CLIENT_PER_HOUR, CODES_PER_HOUR)
        over = statuses[200] > allowed
        failed = not alive or status != 200 or not own or elapsed >= 2.0 or bool(odd) or over
        if odd:
            print(f"unexpected answers: {odd}")
        if over:
            print(f"{statuses[200]} codes queued; the limits allow {allowed}")
    finally:
        if proc and proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(30)
            except subprocess.TimeoutExpired:
                print("securemaild did not stop within 30 s of SIGTERM")
                proc.kill()
                failed = True
        relay.close()
        if args.keep:
            print(f"work folder: {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
