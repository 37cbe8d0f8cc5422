#!/usr/bin/env python3
"""Fills a throw-away profile with one account and a few mails of varied
dates, for looking at the mail view (scripts/screenshots.sh).

    demo-profile.py MAILCTL PROFILE_DIR [--imap]

With --imap the account is an IMAP one and its Sent, Drafts and Trash hold
mail too, as a sync would have brought them down from the server (no server
is asked: the address is a closed local port).
"""
import datetime
import os
import sqlite3
import subprocess
import sys

ADDRESS = "alice@example.org"


def main(mailctl, profile, imap=False):
    env = dict(os.environ, MAILCLIENT_HOME=profile)
    subprocess.run([mailctl, "account", "add", ADDRESS, "--imap" if imap else "--pop", "127.0.0.1:9", "--smtp", "127.0.0.1:9",
                    "--no-login-test"], input=b"secret\n", env=env, check=True, stdout=subprocess.DEVNULL)
    db = sqlite3.connect(os.path.join(profile, "Accounts", ADDRESS, "AccountDB"))
    # Demo mails never ask the server: automatic checking stays off.
    db.execute("UPDATE systemSettingAccountSet SET settime = '0'")
    now = datetime.datetime.now().replace(second=0, microsecond=0)
    download = os.path.join(profile, "Download", "demo-3")
    os.makedirs(download, exist_ok=True)
    for name in ("report.pdf", "photo.JPG", "notes.txt"):
        with open(os.path.join(download, name), "w") as f:
            f.write("demo attachment\n")
    mails = [
        ("demo-1", now.replace(hour=9, minute=30), "Bob Chen", "bob@example.org", "Lunch on Friday?",
         "<p>Hi Alice,</p><p>Shall we try the new noodle place on <b>Friday</b>?</p><p>Bob</p>", ""),
        ("demo-2", now.replace(hour=7, minute=5), "7seas Travel", "news@7seas.example", "Your booking is confirmed",
         "<h2 style='color:#2d5198'>Booking confirmed</h2><p>Flight MC 204, seat 14A.</p>"
         "<p><a href='https://7seas.example/trip'>Manage your trip</a></p>", ""),
        ("demo-3", now - datetime.timedelta(days=1), "王小明", "wang@example.cn", "季度报告与附件",
         "<p>Alice 你好：</p><p>附件是本季度的报告，请查收。</p><p>王小明</p>",
         "\r\n".join(os.path.join(download, n) for n in ("report.pdf", "photo.JPG", "notes.txt"))),
        ("demo-4", now - datetime.timedelta(days=9), "Carol Diaz", "carol@example.org", "Minutes of the meeting",
         "<p>Minutes attached below.</p><ul><li>Budget approved</li><li>Next meeting in May</li></ul>", ""),
        ("demo-5", now - datetime.timedelta(days=400), "Dave", "dave@example.net", "Old friends",
         "<p>Long time no see!</p>", ""),
    ]
    # An encrypted mail the screenshots lock on the service (demo-6).
    mails.append(("demo-6", now - datetime.timedelta(days=9, hours=2), "Bob Chen", "bob@example.org",
                  "Salary review", "<p>Numbers for next year.</p>", ""))
    for mailid, when, nick, address, subject, content, attachment in mails:
        date = when.strftime("%Y-%m-%d(%a) %H:%M:%S")
        encrypted = mailid == "demo-6"
        db.execute("INSERT INTO mailInfoTable (mailid, attachmark, sendernick, subject, date, size, isencrypt, receiver,"
                   " cc, bcc, content, attachment, contenttype, sendercomplete, isnormalmail, islock, boxtype,"
                   " encryptedattachname, quickreplycontent) VALUES (?,?,?,?,?,?,?,?,'','',?,?,'text/html',?,1,0,0,?,'')",
                   (mailid, 1 if attachment else 0, nick, subject, date, "3KB", 1 if encrypted else 0,
                    "Alice <%s>; team@example.org" % ADDRESS, content, attachment, "%s <%s>" % (nick, address),
                    "demo-6.tervalin" if encrypted else ""))
    add_openpgp(db)
    if imap:
        add_imap_folders(db, now)
    db.commit()


# Mail of the server's other folders: (folder on the server, local box,
# mail id, when, name, address, subject, content). Boxes as in
# accounts/MailRecordTable.h: 2 drafts, 3 sent, 4 deleted.
IMAP_MAILS = [
    ("Sent", 3, "imap-s1", datetime.timedelta(hours=1), "Bob Chen", "bob@example.org", "Re: Lunch on Friday?",
     "<p>Friday at noon works. See you there!</p><p>Alice</p>"),
    ("Sent", 3, "imap-s2", datetime.timedelta(days=2), "王小明", "wang@example.cn", "Re: 季度报告与附件",
     "<p>收到，谢谢！</p>"),
    ("Drafts", 2, "imap-d1", datetime.timedelta(minutes=20), "Carol Diaz", "carol@example.org", "Budget for May",
     "<p>Carol, here is a first draft of the numbers</p>"),
    ("Trash", 4, "imap-t1", datetime.timedelta(days=3), "Newsletter", "news@shop.example", "Weekend sale",
     "<p>Everything 20% off this weekend.</p>"),
]


def add_imap_folders(db, now):
    """The server's Sent, Drafts and Trash as a sync keeps them: each mail in
    its local box and mapped to its folder and UID (see imap/ImapMailState)."""
    db.execute("CREATE TABLE IF NOT EXISTS imapFolder (folder TEXT PRIMARY KEY NOT NULL, uidvalidity INTEGER NOT NULL)")
    db.execute("CREATE TABLE IF NOT EXISTS imapUidMap (folder TEXT NOT NULL, uid INTEGER NOT NULL, "
               "mailid TEXT NOT NULL, PRIMARY KEY (folder, uid))")
    for folder in ("INBOX", "Sent", "Drafts", "Trash"):
        db.execute("INSERT OR REPLACE INTO imapFolder VALUES (?, 1700000000)", (folder,))
    for uid, mailid in enumerate(("demo-1", "demo-2", "demo-3", "demo-4", "demo-5", "demo-6"), start=1):
        db.execute("INSERT OR REPLACE INTO imapUidMap VALUES ('INBOX', ?, ?)", (uid, mailid))
    uids = {}
    for folder, box, mailid, ago, nick, address, subject, content in IMAP_MAILS:
        uid = uids[folder] = uids.get(folder, 0) + 1
        date = (now - ago).strftime("%Y-%m-%d(%a) %H:%M:%S")
        sent = box in (2, 3)
        sender = "Alice <%s>" % ADDRESS if sent else "%s <%s>" % (nick, address)
        receiver = "%s <%s>" % (nick, address) if sent else "Alice <%s>" % ADDRESS
        db.execute("INSERT INTO mailInfoTable (mailid, attachmark, sendernick, subject, date, size, isencrypt, receiver,"
                   " cc, bcc, content, attachment, contenttype, sendercomplete, isnormalmail, islock, boxtype,"
                   " encryptedattachname, quickreplycontent) VALUES (?,0,?,?,?,'2KB',0,?,'','',?,'','text/html',?,1,0,?,'','')",
                   (mailid, "Alice" if sent else nick, subject, date, receiver, content, sender, box))
        db.execute("INSERT OR REPLACE INTO imapUidMap VALUES (?, ?, ?)", (folder, uid, mailid))


# Fingerprints of made-up keys: the pictures show states, not real keys.
BOB_KEY = "3F2A9C4E81D07B65C2E4F19A0B7D3E5C68A1F240"
LINA_KEY = "A7C15E02D9B34F6870E1C2D3B4A59687F0E1D2C3"
LINA_NEW_KEY = "0B9E8D7C6F5A4B3C2D1E0F9A8B7C6D5E4F3A2B1C"


def add_openpgp(db):
    """OpenPGP outcomes for two mails and pinned keys for two contacts, the
    way the program keeps them (see mailcrypto/PeerKeyTable and
    OpenPgpMailOutcome)."""
    db.execute("CREATE TABLE IF NOT EXISTS openPgpPeerTable (address TEXT PRIMARY KEY, fingerprint TEXT, keydata BLOB,"
               " changedfingerprint TEXT, changedkeydata BLOB, origin TEXT, verified INTEGER NOT NULL DEFAULT 0,"
               " changedorigin TEXT)")
    db.execute("CREATE TABLE IF NOT EXISTS openPgpMailTable (mailid TEXT PRIMARY KEY, encrypted INTEGER, opened INTEGER,"
               " signature TEXT, signer TEXT, fingerprint TEXT, keyid TEXT, failure TEXT)")
    db.executemany("INSERT OR REPLACE INTO openPgpPeerTable VALUES (?,?,NULL,?,NULL,?,?,?)", [
        ("bob@example.org", BOB_KEY, "", "mail", 1, ""),
        # A new key for li.na came from the directory and waits for the user.
        ("li.na@example.cn", LINA_KEY, LINA_NEW_KEY, "mail", 1, "directory"),
    ])
    db.executemany("INSERT OR REPLACE INTO openPgpMailTable VALUES (?,?,?,?,?,?,?,?)", [
        ("demo-1", 1, 1, "good", "bob@example.org", BOB_KEY, BOB_KEY[-16:], ""),
        ("demo-4", 0, 1, "bad", "carol@example.org", "", "9D41C07E5A3B2F18", ""),
    ])


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], "--imap" in sys.argv[3:])
