#!/usr/bin/env python3
"""Smoke test of the harness servers: mail goes in through submission
(STARTTLS + AUTH) and implicit TLS, lands in Dovecot, and comes back over
POP3 with STLS and over POP3S, every TLS connection verified against the
harness CA only. Also: unknown recipients and wrong passwords are refused,
the plain port offers neither STARTTLS nor AUTH, the untrusted ports show a
certificate of another CA, and servers.sh's deliver/count/clear work."""
import base64
import os
import poplib
import smtplib
import ssl
import subprocess
import sys
import time
import unittest
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
STATE = os.environ.get("MAILCLIENT_HARNESS_DIR", "")


def read_ini(path):
    """The subset of QSettings' INI syntax that harness.ini uses."""
    sections, current = {}, None
    with open(path, encoding="utf-8") as f:
        for raw in f:
            line = raw.rstrip("\n")
            if not line or line[0] in ";#":
                continue
            if line.startswith("["):
                current = sections.setdefault(line[1:-1], {})
                continue
            key, value = line.split("=", 1)
            if value.startswith('"'):
                out, i = [], 1
                while value[i] != '"':
                    if value[i] == "\\":
                        i += 1
                    out.append(value[i])
                    i += 1
                value = "".join(out)
            current[key] = value
    return sections


class Harness:
    def __init__(self, state):
        ini = read_ini(os.path.join(state, "harness.ini"))
        self.state = state
        self.host = ini["server"]["host"]
        self.ca_file = ini["server"]["ca_file"]
        self.untrusted_ca_file = ini["server"]["untrusted_ca_file"]
        self.ports = {k: int(v) for k, v in ini["ports"].items()}
        users = ini["users"]
        self.passwords = {users[f"{n}\\address"]: users[f"{n}\\password"]
                          for n in range(1, int(users["size"]) + 1)}

    def context(self):
        # Trusts the harness CA and nothing else; hostname checking stays on.
        return ssl.create_default_context(cafile=self.ca_file)

    def servers(self, *args, stdin=None):
        return subprocess.run([os.path.join(HERE, "servers.sh"), args[0], self.state, *args[1:]],
                              input=stdin, capture_output=True, check=True).stdout.decode()


def auth_plain(smtp, user, password):
    # smtplib's own login() encodes as ASCII; a UTF-8 password needs this.
    token = base64.b64encode(b"\0" + user.encode() + b"\0" + password.encode()).decode()
    return smtp.docmd("AUTH", "PLAIN " + token)


def test_message(sender, recipients, subject):
    # Deliberately without Date and Message-ID: the server must not add them.
    return (f"From: {sender}\r\nTo: {', '.join(recipients)}\r\nSubject: {subject}\r\n"
            f"Content-Type: text/plain; charset=utf-8\r\n\r\nHello from the harness smoke test.\r\n"
            f".leading dot stays\r\n").encode()


class SmokeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not STATE or not os.path.exists(os.path.join(STATE, "harness.ini")):
            raise unittest.SkipTest("no harness.ini: run through ctest (fixture mailservers)")
        cls.h = Harness(STATE)
        for user in ("alice@test.local", "bob@test.local", "carol@test.local", "dave@tls.test"):
            cls.h.servers("clear", user)

    def pop3_stls(self, user):
        pop = poplib.POP3(self.h.host, self.h.ports["pop3"], timeout=10)
        self.assertIn("STLS", pop.capa())
        pop.stls(context=self.h.context())
        pop.user(user)
        pop.pass_(self.h.passwords[user])
        return pop

    def pop3s(self, user, context=None):
        pop = poplib.POP3_SSL(self.h.host, self.h.ports["pop3s"], timeout=10,
                              context=context or self.h.context())
        pop.user(user)
        pop.pass_(self.h.passwords[user])
        return pop

    def fetch_all(self, pop):
        messages = {}
        for entry in pop.uidl()[1]:
            number, uid = entry.decode().split()
            messages[uid] = b"\r\n".join(pop.retr(int(number))[1])
        pop.quit()
        return messages

    def wait_for_count(self, user, count, timeout=30):
        deadline = time.monotonic() + timeout
        while True:
            have = int(self.h.servers("count", user).strip() or "0")
            if have >= count or time.monotonic() > deadline:
                return have
            time.sleep(0.2)

    def test_submit_and_fetch_back(self):
        token = uuid.uuid4().hex
        sub_subject, tls_subject = f"submission {token}", f"implicit tls {token}"

        with smtplib.SMTP(self.h.host, self.h.ports["smtp_submission"], timeout=10) as smtp:
            smtp.ehlo("client.test.local")
            self.assertTrue(smtp.has_extn("starttls"))
            smtp.starttls(context=self.h.context())
            smtp.ehlo("client.test.local")
            self.assertTrue(smtp.has_extn("auth"))
            smtp.login("alice@test.local", self.h.passwords["alice@test.local"])
            rcpts = ["bob@test.local", "dave@tls.test"]
            smtp.sendmail("alice@test.local", rcpts, test_message("alice@test.local", rcpts, sub_subject))

        context = self.h.context()
        with smtplib.SMTP_SSL(self.h.host, self.h.ports["smtps"], timeout=10, context=context) as smtp:
            smtp.ehlo("client.test.local")
            code, reply = auth_plain(smtp, "carol@test.local", self.h.passwords["carol@test.local"])
            self.assertEqual(code, 235, reply)
            smtp.sendmail("carol@test.local", ["bob@test.local"],
                          test_message("carol@test.local", ["bob@test.local"], tls_subject))

        self.assertEqual(self.wait_for_count("bob@test.local", 2), 2)
        self.assertEqual(self.wait_for_count("dave@tls.test", 1), 1)

        over_stls = self.fetch_all(self.pop3_stls("bob@test.local"))
        over_pop3s = self.fetch_all(self.pop3s("bob@test.local"))
        # Same mailbox, same unique ids, whichever way it is read.
        self.assertEqual(over_stls, over_pop3s)
        texts = list(over_stls.values())
        self.assertEqual(sum(sub_subject.encode() in t for t in texts), 1)
        self.assertEqual(sum(tls_subject.encode() in t for t in texts), 1)
        for text in texts:
            header = text.split(b"\r\n\r\n", 1)[0].lower()
            self.assertNotIn(b"\r\nmessage-id:", header)
            self.assertNotIn(b"\r\ndate:", header)
            # Dot-stuffing undone on both ways in, and on the way out.
            self.assertIn(b"\r\n.leading dot stays", text)

        dave = self.fetch_all(self.pop3s("dave@tls.test"))
        self.assertEqual(len(dave), 1)
        self.assertIn(sub_subject.encode(), next(iter(dave.values())))

    def test_unknown_recipient_refused(self):
        with smtplib.SMTP_SSL(self.h.host, self.h.ports["smtps"], timeout=10,
                              context=self.h.context()) as smtp:
            smtp.login("alice@test.local", self.h.passwords["alice@test.local"])
            smtp.mail("alice@test.local")
            code, reply = smtp.rcpt("nobody@test.local")
            self.assertEqual(code, 550, reply)
            code, reply = smtp.rcpt("someone@example.org")  # no relaying, even when logged in
            self.assertGreaterEqual(code, 500, reply)
            code, reply = smtp.rcpt("bob@test.local")
            self.assertEqual(code, 250, reply)
            smtp.rset()

    def test_wrong_password_refused(self):
        with smtplib.SMTP(self.h.host, self.h.ports["smtp_submission"], timeout=10) as smtp:
            smtp.starttls(context=self.h.context())
            with self.assertRaises(smtplib.SMTPAuthenticationError):
                smtp.login("alice@test.local", "not-the-password")
        pop = poplib.POP3_SSL(self.h.host, self.h.ports["pop3s"], timeout=10, context=self.h.context())
        pop.user("bob@test.local")
        with self.assertRaises(poplib.error_proto):
            pop.pass_("bob's pass word")  # a prefix of the real one
        pop.quit()

    def test_plain_port_refuses_login_and_tls(self):
        with smtplib.SMTP(self.h.host, self.h.ports["smtp_plain"], timeout=10) as smtp:
            smtp.ehlo("client.test.local")
            self.assertFalse(smtp.has_extn("starttls"))
            self.assertFalse(smtp.has_extn("auth"))
            code, _ = smtp.docmd("AUTH", "PLAIN " + base64.b64encode(b"\0alice@test.local\0x").decode())
            self.assertGreaterEqual(code, 500)

    def test_certificate_needs_the_harness_ca(self):
        # Without the extra CA the server must not verify: the tests would
        # otherwise prove nothing about the client's trust setting.
        with self.assertRaises(ssl.SSLCertVerificationError):
            self.pop3s("bob@test.local", context=ssl.create_default_context())
        for name in ("pop.test.local", "smtp.test.local", "pop.tls.test", "smtp.tls.test",
                     "mail.test.local", "localhost", "127.0.0.1"):
            with self.subTest(name=name):
                with socket_to(self.h.host, self.h.ports["pop3s"]) as raw:
                    with self.h.context().wrap_socket(raw, server_hostname=name):
                        pass

    def test_untrusted_ports_need_the_other_ca(self):
        # These ports stand for a server whose certificate the client cannot
        # verify: the harness CA must not vouch for them, on either way in.
        with self.assertRaises(ssl.SSLCertVerificationError):
            smtplib.SMTP_SSL(self.h.host, self.h.ports["smtps_untrusted"], timeout=10, context=self.h.context())
        with smtplib.SMTP(self.h.host, self.h.ports["smtp_untrusted"], timeout=10) as smtp:
            smtp.ehlo("client.test.local")
            self.assertTrue(smtp.has_extn("starttls"))
            with self.assertRaises(ssl.SSLCertVerificationError):
                smtp.starttls(context=self.h.context())
        # With their own CA they are ordinary submission ports.
        untrusted = ssl.create_default_context(cafile=self.h.untrusted_ca_file)
        with smtplib.SMTP_SSL(self.h.host, self.h.ports["smtps_untrusted"], timeout=10, context=untrusted) as smtp:
            code, reply = auth_plain(smtp, "alice@test.local", self.h.passwords["alice@test.local"])
            self.assertEqual(code, 235, reply)
        with smtplib.SMTP(self.h.host, self.h.ports["smtp_untrusted"], timeout=10) as smtp:
            smtp.starttls(context=untrusted)
            smtp.ehlo("client.test.local")
            self.assertTrue(smtp.has_extn("auth"))

    def test_deliver_count_clear(self):
        user = "alice@test.local"
        self.h.servers("clear", user)
        message = "Subject: delivered 密\n\nstraight into the INBOX\n".encode()
        self.h.servers("deliver", user, "-", stdin=message)
        self.assertEqual(self.h.servers("count", user).strip(), "1")
        fetched = list(self.fetch_all(self.pop3_stls(user)).values())
        self.assertEqual(fetched, [message.replace(b"\n", b"\r\n").rstrip(b"\r\n")])
        self.h.servers("clear", user)
        self.assertEqual(self.h.servers("count", user).strip(), "0")


def socket_to(host, port):
    import socket
    return socket.create_connection((host, port), timeout=10)


if __name__ == "__main__":
    unittest.main(verbosity=2)
