#!/usr/bin/env python3
"""The service cluster of deploy/local-cluster.sh under writes while its parts fail.

Many clients write locks and contact updates for many users through HAProxy
for DURATION seconds while one instance is killed (SIGKILL) and started
again, another is stopped (SIGTERM) and started again, and the PostgreSQL
primary dies so that Patroni promotes the standby. The clients repeat a
write that met a 503 or a broken connection, as the mail client does (these
writes are safe to repeat). Afterwards every write answered as granted must
be in the store and nothing may be applied twice; the failure share and the
longest time without a granted write are printed.

usage: cluster_chaos.py CLUSTER_DIR [--duration SECONDS] [--keep]
"""
import argparse
import http.client
import json
import os
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
CLUSTER = os.path.join(ROOT, "deploy", "local-cluster.sh")

USERS = 24
WORKERS = 8
# A write is given up after this long; longer means the cluster is down.
WRITE_PATIENCE = 40.0


def read_env(cluster_dir):
    env = {}
    with open(os.path.join(cluster_dir, "cluster.env")) as f:
        for line in f:
            key, _, value = line.strip().partition("=")
            env[key] = value
    return env


class Client:
    def __init__(self, env):
        self.host = "127.0.0.1"
        self.port = int(env["HTTPS_PORT"])
        self.tls = ssl.create_default_context(cafile=env["CA_FILE"])

    def get(self, target, token=None):
        """(status, json or None); status 0 when no answer came."""
        conn = http.client.HTTPSConnection(self.host, self.port, context=self.tls, timeout=15)
        try:
            headers = {"Connection": "close"}
            if token:
                headers["Authorization"] = "Bearer " + token
            conn.request("GET", target, headers=headers)
            reply = conn.getresponse()
            body = reply.read()
            try:
                data = json.loads(body)
            except ValueError:
                data = None
            return reply.status, data
        except (OSError, http.client.HTTPException):
            return 0, None
        finally:
            conn.close()


def q(value):
    return urllib.parse.quote(value, safe="")


class Stats:
    def __init__(self):
        self.lock = threading.Lock()
        self.attempts = 0
        self.failures = 0
        self.granted_times = []
        self.failure_times = []
        self.given_up = 0

    def give_up(self):
        with self.lock:
            self.given_up += 1

    def note(self, ok, status):
        with self.lock:
            self.attempts += 1
            if ok:
                self.granted_times.append(time.monotonic())
            else:
                self.failures += 1
                self.failure_times.append((time.monotonic(), status))


def repeat_until_granted(client, target, token, stats, stop_at):
    """Sends `target` until granted; False when it never was."""
    give_up = time.monotonic() + WRITE_PATIENCE
    delay = 0.2
    while True:
        status, data = client.get(target, token)
        ok = status == 200 and isinstance(data, dict) and data.get("isSuccess") is False
        stats.note(ok, status)
        if ok:
            return True
        if status not in (0, 503) or time.monotonic() > give_up:
            return False
        time.sleep(delay)
        delay = min(delay * 2, 2.0)


def worker(index, client, users, stats, stop_at, granted_locks, contact_updates, errors):
    seq = 0
    while time.monotonic() < stop_at:
        for user in users:
            if time.monotonic() >= stop_at:
                break
            seq += 1
            address, token, data_id = user
            mail_id = "w%d-%d" % (index, seq)
            target = ("/MailServer/lockMailManager.action?op=lockMail&userMail=%s&mailId=%s"
                      % (q(address), q(mail_id)))
            if repeat_until_granted(client, target, token, stats, stop_at):
                granted_locks[address].append(mail_id)
            else:
                stats.give_up()
                errors.append("lock %s of %s was never granted" % (mail_id, address))
            nick = "n%d-%d" % (index, seq)
            target = ("/MailServer/friendManager.action?op=update&userMail=%s&friendMail=%s"
                      "&friendNickName=%s&important=0&dataId=%s"
                      % (q(address), q("friend@" + address.split("@")[1]), q(nick), data_id))
            # Tried writes are recorded before sending: one that is not
            # answered may still have been applied.
            contact_updates[address].append((nick, None))
            if repeat_until_granted(client, target, token, stats, stop_at):
                contact_updates[address][-1] = (nick, True)
            else:
                stats.give_up()


def cluster(*args):
    subprocess.run([CLUSTER] + list(args), check=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("dir")
    parser.add_argument("--duration", type=float, default=40.0)
    parser.add_argument("--securemaild", default=os.path.join(ROOT, "build", "service", "securemaild"))
    parser.add_argument("--keep", action="store_true", help="leave the cluster running")
    args = parser.parse_args()

    cluster("start", args.dir, args.securemaild)
    try:
        return run(args)
    finally:
        if not args.keep:
            cluster("stop", args.dir)


def run(args):
    env = read_env(args.dir)
    client = Client(env)
    # Users, each with one contact made before the failures start: the
    # updates then name it by id.
    users = []
    for i in range(USERS):
        address = "user%d@cluster.test" % i
        status, data = client.get("/MailServer/enroll.action?op=finish&userMail=" + q(address))
        if status != 200:
            print("enrolling %s: %s %s" % (address, status, data))
            return 1
        token = data["token"]
        status, data = client.get("/MailServer/friendManager.action?op=add&userMail=%s&friendMail=%s"
                                  "&friendNickName=start&important=0"
                                  % (q(address), q("friend@cluster.test")), token)
        if status != 200:
            print("adding a contact for %s: %s %s" % (address, status, data))
            return 1
        users.append((address, token, data["dataId"]))

    stats = Stats()
    granted_locks = {u[0]: [] for u in users}
    contact_updates = {u[0]: [] for u in users}
    errors = []
    start = time.monotonic()
    stop_at = start + args.duration
    threads = []
    for w in range(WORKERS):
        mine = users[w::WORKERS]
        t = threading.Thread(target=worker,
                             args=(w, client, mine, stats, stop_at, granted_locks, contact_updates, errors))
        t.start()
        threads.append(t)

    def at(seconds):
        time.sleep(max(0.0, start + seconds - time.monotonic()))

    events = []

    def event(name, *parts):
        events.append((round(time.monotonic() - start, 1), name))
        cluster(*parts)

    at(4)
    event("SIGKILL svc1", "kill", "svc1", args.dir)
    at(7)
    event("restart svc1", "restart", "svc1", args.dir)
    at(10)
    term_at = time.monotonic()
    event("SIGTERM svc2", "term", "svc2", args.dir)
    event("restart svc2", "restart", "svc2", args.dir)
    term_done = time.monotonic()
    at(14)
    primary = subprocess.run([CLUSTER, "primary", args.dir], capture_output=True, text=True).stdout.strip()
    event("SIGKILL PostgreSQL primary " + primary, "kill", primary, args.dir)
    for t in threads:
        t.join()
    end = time.monotonic()
    event("restart " + primary, "restart", primary, args.dir)

    # Verification, through the cluster as it now stands.
    missing = 0
    twice = 0
    for address, token, data_id in users:
        status, data = client.get("/MailServer/lockMailManager.action?op=list&userMail=" + q(address), token)
        if status != 200:
            print("listing the locks of %s: %s" % (address, status))
            return 1
        stored = data.get("lockMailList", [])
        if len(stored) != len(set(stored)):
            twice += 1
        lost = set(granted_locks[address]) - set(stored)
        if lost:
            missing += len(lost)
            print("%s: granted locks missing from the store: %s" % (address, sorted(lost)[:5]))
        status, data = client.get("/MailServer/friendManager.action?op=select&userMail=" + q(address), token)
        contacts = data.get("friendList", []) if status == 200 else None
        if contacts is None or len(contacts) != 1:
            print("%s: expected exactly one contact, got %s" % (address, contacts))
            twice += 1
            continue
        nick = contacts[0].get("friendNickName")
        tried = contact_updates[address]
        last_granted = max((i for i, (_, ok) in enumerate(tried) if ok), default=-1)
        # The stored name is the last granted update or one tried after it.
        allowed = {n for n, _ in tried[last_granted:]} if last_granted >= 0 else {n for n, _ in tried} | {"start"}
        if nick not in allowed:
            print("%s: contact name %r is neither the last granted update nor a later try" % (address, nick))
            missing += 1

    granted = sorted(stats.granted_times)
    longest = 0.0
    previous = start
    for t in granted + [end]:
        longest = max(longest, t - previous)
        previous = t
    total_granted = sum(len(v) for v in granted_locks.values())
    print("events: " + ", ".join("%ss %s" % e for e in events))
    print("writes granted: %d locks, %d attempts, failure share %.1f%%, longest time without a granted write %.1f s"
          % (total_granted, stats.attempts, 100.0 * stats.failures / max(1, stats.attempts), longest))
    print("writes given up: %d" % stats.given_up)
    for line in errors[:5]:
        print("  " + line)
    # Between SIGTERM and the restart, svc1 and the store are sound: any
    # failure then was a request the stopping instance dropped.
    dropped = [s for t, s in stats.failure_times if term_at <= t <= term_done]
    print("requests failed while svc2 stopped: %d %s" % (len(dropped), sorted(set(dropped))))
    if dropped:
        print("FAILED: the instance stopped by SIGTERM lost requests")
        return 1
    if missing or twice:
        print("FAILED: %d granted writes missing, %d applied twice" % (missing, twice))
        return 1
    if stats.given_up:
        print("FAILED: writes were given up after %.0f s of trying" % WRITE_PATIENCE)
        return 1
    print("every granted write is in the store, none applied twice")
    return 0


if __name__ == "__main__":
    sys.exit(main())
