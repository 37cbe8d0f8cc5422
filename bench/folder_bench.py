#!/usr/bin/env python3
"""Folder benchmark: an account database of N generated mails (HTML bodies
averaging 20 KB) opened in the real mail view, offscreen.

In one run it measures, --repeat times each to show the noise:

  (a) open the inbox: from the folder click to a painted mail list, against
      the time the sqlite3 tool takes to read the same rows' list columns
      (target: at most 3x that, and under 300 ms);
  (b) the memory growth of opening the inbox (target: under 200 MB);
  (c) one quick-search keystroke over all N mails, from the key to the
      painted list (target: under 50 ms); the quick search also reads the
      body index: a word in about 1% of the bodies, a phrase, a Chinese
      phrase and a word in none (target: under 100 ms each).

  (d) a database that predates the search index (the index is dropped before
      the run): from the first open to a painted inbox while the index is
      built in the background (target: under 1 s), and how long the build
      took; (a)-(c) are measured once it is in place.
  (e) the body index: how long its first build took (a reused profile
      keeps it) and what it adds to the database file.

Without --build it configures and builds a Release folder_bench and mailctl in
build-bench/ of the source tree first. The generated profile is made in a
temporary folder and removed at the end unless --profile names a folder to
keep it in (an existing one is reused as it is).

    bench/folder_bench.py [--build BUILD_DIR] [-n 100000] [--repeat 5] [--profile DIR]
"""

import argparse
import datetime
import json
import os
import pathlib
import random
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
ADDRESS = "bench@example.org"
LIST_COLUMNS = "mailid, attachmark, sendernick, receiver, subject, date, size, islock, isencrypt"

WORDS = ("invoice meeting report project budget travel schedule update review quarterly release notes "
         "contract holiday picture family weekend dinner lunch office server backup network design "
         "customer order shipment payment reminder welcome newsletter offer account security password "
         "summary agenda minutes draft final approval request question answer thanks regards").split()
NAMES = ["Bob Chen", "Carol Diaz", "Dave Miller", "Erin Wong", "Frank Li", "Grace Kim", "Heidi Park",
         "Ivan Petrov", "Judy Zhang", "Mallory Stone", "王小明", "李华", "陈静", "7seas Travel", "Oscar Ruiz"]


def build_release():
    build = ROOT / "build-bench"
    subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(build), "-j2", "--target", "mailctl", "folder_bench"], check=True)
    return build


# Rare texts the body search benchmark looks for, each in about 1% of the
# bodies; BODY_NONE is in none.
BODY_WORD = "zephyrine"
BODY_PHRASE = "tax refund notice"
BODY_CHINESE = "季度财务报告"
BODY_NONE = "xylophonist"


def html_body(rng, paragraphs, target):
    parts = ["<html><body><h2>%s</h2>" % " ".join(rng.sample(WORDS, 4))]
    for rare in (BODY_WORD, "<b>tax</b> refund\r\n notice", BODY_CHINESE):
        if rng.random() < 0.01:
            parts.append("<p>%s %s</p>" % (rng.choice(WORDS), rare))
    size = 0
    while size < target:
        p = rng.choice(paragraphs)
        parts.append(p)
        size += len(p)
    parts.append("</body></html>")
    return "".join(parts)


def generate(mailctl, profile, count):
    env = dict(os.environ, MAILCLIENT_HOME=str(profile), QT_QPA_PLATFORM="offscreen")
    subprocess.run([str(mailctl), "account", "add", ADDRESS, "--pop", "127.0.0.1:9", "--smtp", "127.0.0.1:9",
                    "--no-login-test"], input=b"secret\n", env=env, check=True, stdout=subprocess.DEVNULL)
    rng = random.Random(20)
    paragraphs = ["<p>%s.</p>" % " ".join(rng.choice(WORDS) for _ in range(rng.randint(20, 120)))
                  for _ in range(400)]
    db = sqlite3.connect(str(profile / "Accounts" / ADDRESS / "AccountDB"))
    db.execute("UPDATE systemSettingAccountSet SET settime = '0'")
    now = datetime.datetime.now()
    rows = []
    total_body = 0
    for i in range(count):
        # Three years of mail, newest first in id order.
        when = now - datetime.timedelta(seconds=int(i * 3 * 365 * 86400 / count) + rng.randint(0, 600))
        nick = rng.choice(NAMES)
        body = html_body(rng, paragraphs, rng.randint(5000, 35000))
        total_body += len(body)
        box = 0 if i % 10 else rng.choice((2, 3, 4))
        rows.append(("bench-%06d" % i, 1 if i % 7 == 0 else 0, nick, " ".join(rng.sample(WORDS, 5)),
                     when.strftime("%Y-%m-%d(%a) %H:%M:%S"), "%dKB" % (len(body) // 1024 + 1),
                     "Bench <%s>; team@example.org" % ADDRESS, body,
                     "%s <%s@example.net>" % (nick, "sender%d" % (i % 300)), box, 1 if i % 50 == 0 else 0))
        if len(rows) == 5000:
            insert(db, rows)
            rows = []
    insert(db, rows)
    db.commit()
    db.close()
    return total_body / max(count, 1)


def insert(db, rows):
    db.executemany("INSERT INTO mailInfoTable (mailid, attachmark, sendernick, subject, date, size, isencrypt, receiver,"
                   " cc, bcc, content, attachment, contenttype, sendercomplete, isnormalmail, islock, boxtype,"
                   " encryptedattachname, quickreplycontent) VALUES (?,?,?,?,?,?,0,?,'','',?,'','text/html',?,1,?,?,'','')",
                   [(r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8], r[10], r[9]) for r in rows])


def db_size(db_path):
    con = sqlite3.connect(str(db_path))
    con.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    con.close()
    return db_path.stat().st_size


def sqlite_baseline(db_path, repeat):
    sql = "SELECT %s FROM mailInfoTable WHERE boxtype = 0 ORDER BY date DESC;" % LIST_COLUMNS
    times = []
    for _ in range(repeat):
        start = time.monotonic()
        subprocess.run(["sqlite3", str(db_path), sql], check=True, stdout=subprocess.DEVNULL)
        times.append((time.monotonic() - start) * 1000)
    return times


def fmt(values):
    return "median %7.1f   runs %s" % (statistics.median(values), " ".join("%.1f" % v for v in values))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", help="build folder holding cli/mailctl and bench/folder_bench")
    parser.add_argument("-n", type=int, default=100000)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--profile", help="keep (or reuse) the generated profile here")
    args = parser.parse_args()

    build = pathlib.Path(args.build).resolve() if args.build else build_release()
    tmp = None
    if args.profile:
        profile = pathlib.Path(args.profile).resolve()
    else:
        tmp = tempfile.mkdtemp(prefix="folder-bench-")
        profile = pathlib.Path(tmp) / "profile"
    try:
        db_path = profile / "Accounts" / ADDRESS / "AccountDB"
        if not db_path.exists():
            profile.mkdir(parents=True, exist_ok=True)
            start = time.monotonic()
            average = generate(build / "cli" / "mailctl", profile, args.n)
            print("generated %d mails (bodies %.1f KB on average, database %.0f MB) in %.0f s"
                  % (args.n, average / 1024, db_path.stat().st_size / 1e6, time.monotonic() - start))
        con = sqlite3.connect(str(db_path))
        had_list_index = con.execute("SELECT count(*) FROM sqlite_master WHERE name = 'mailListIndex'"
                                     ).fetchone()[0] > 0
        # As a database made before the search index existed.
        for name in ("mailSearchIndexInsert", "mailSearchIndexDelete", "mailSearchIndexUpdate"):
            con.execute("DROP TRIGGER IF EXISTS %s" % name)
        for name in ("mailSearchIndex", "mailSearchRows"):
            con.execute("DROP TABLE IF EXISTS %s" % name)
        con.commit()
        con.execute("PRAGMA wal_checkpoint(TRUNCATE)")
        con.close()
        size_before = db_size(db_path)
        env = dict(os.environ, MAILCLIENT_HOME=str(profile), QT_QPA_PLATFORM="offscreen",
                   XDG_CONFIG_HOME=str(profile / "xdg"), QTWEBENGINE_DISABLE_SANDBOX="1",
                   MAILCLIENT_ASSETS=str(build / "assets"))
        load_before = os.getloadavg()
        proc = subprocess.run([str(build / "bench" / "folder_bench"), "--repeat", str(args.repeat)], env=env,
                              check=True, stdout=subprocess.PIPE, text=True)
        load_after = os.getloadavg()
        ours = json.loads(proc.stdout.strip().splitlines()[-1])
        baseline = sqlite_baseline(db_path, args.repeat)

        inbox = ours["inboxRows"]
        print("\nfolder benchmark: %d mails, %d in the inbox, Release build in %s" % (args.n, inbox, build))
        print("  machine load (1-minute average, %d cores): %.1f before the run, %.1f after"
              % (os.cpu_count() or 0, load_before[0], load_after[0]))
        print("  first open of the database: %.0f ms%s"
              % (ours["indexMs"], "" if had_list_index else " (building the list index)"))
        print("(a) open the inbox to a painted list, ms:   %s" % fmt(ours["openMs"]))
        print("    sqlite3 reading the list columns, ms:   %s" % fmt(baseline))
        ratio = statistics.median(ours["openMs"]) / statistics.median(baseline)
        print("    ratio ours / sqlite3: %.2f   (target <= 3 and < 300 ms)" % ratio)
        if "openCpuMs" in ours:
            print("    CPU time of the GUI thread, ms:         %s" % fmt(ours["openCpuMs"]))
        print("(b) memory growth of opening it again: %.1f MB; of making the mail view with the inbox open: %.1f MB;"
              " resident at the end: %.0f MB   (target < 200 MB)"
              % (ours["growthKb"] / 1024, ours["viewKb"] / 1024, ours["residentKb"] / 1024))
        for key, values in ours["search"].items():
            print("(c) keystroke %-24s ms: %s" % ("'%s'" % key, fmt(values)))
            if key in ours.get("searchCpu", {}):
                print("    %-24s GUI thread CPU ms: %s" % ("", fmt(ours["searchCpu"][key])))
        print("    (target < 50 ms for header texts, < 100 ms for texts found in bodies)")
        for key, rows in ours["searchRows"].items():
            print("      '%s' matches %d mails" % (key, rows))
        print("(d) without the search index: first open to a painted inbox %.0f ms (target < 1000 ms);"
              " index %s in the background after %.0f ms"
              % (ours["firstPaintMs"], "built" if ours["indexBuilt"] else "NOT built", ours["indexBuildMs"]))
        size_after = db_size(db_path)
        print("(e) body index: %s; database %.0f MB before the run, %.0f MB after (%+.0f MB)"
              % ("built in %.0f s" % (ours["bodyIndexMs"] / 1000) if ours["bodyIndexMs"] > 0 else "already built",
                 size_before / 1e6, size_after / 1e6, (size_after - size_before) / 1e6))
    finally:
        if tmp:
            shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
