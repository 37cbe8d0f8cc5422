#!/usr/bin/env python3
"""Checks the secure mail service the fixture "secureservice" started: its
certificate verifies against the harness CA, a call without a device token is
refused, and a device enrolls with the code the service mailed through the
harness's Postfix into Dovecot."""
import json
import os
import re
import ssl
import sys
import time
import unittest
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from smoke import read_ini  # noqa: E402

SERVICE = os.environ.get("MAILCLIENT_SERVICE_DIR", "")
HARNESS = os.environ.get("MAILCLIENT_HARNESS_DIR", "")
USER = "carol@test.local"


def maildir_files(maildir):
    files = {}
    for sub in ("new", "cur"):
        folder = os.path.join(maildir, sub)
        if os.path.isdir(folder):
            for name in os.listdir(folder):
                files[name] = os.path.join(folder, name)
    return files


class ServiceSmoke(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        ini = read_ini(os.path.join(SERVICE, "service.ini"))["service"]
        cls.base = ini["base_url"] + "/MailServer/"
        cls.context = ssl.create_default_context(cafile=ini["ca_file"])
        harness = read_ini(os.path.join(HARNESS, "harness.ini"))
        root = harness["server"]["maildir_root"]
        local, domain = USER.split("@")
        cls.maildir = os.path.join(root, domain, local, "Maildir")

    def call(self, path, token=None):
        request = urllib.request.Request(self.base + path)
        if token:
            request.add_header("Authorization", "Bearer " + token)
        try:
            with urllib.request.urlopen(request, context=self.context, timeout=30) as reply:
                return reply.status, json.loads(reply.read())
        except urllib.error.HTTPError as error:
            return error.code, json.loads(error.read())

    def test_without_token_refused(self):
        status, body = self.call("userLogin.action?userMail=" + USER)
        self.assertEqual(status, 401)
        self.assertTrue(body["isSuccess"])
        self.assertEqual(body["error"], "missingToken")

    def test_enroll_with_mailed_code(self):
        before = set(maildir_files(self.maildir))
        status, body = self.call("enroll.action?op=start&userMail=" + USER)
        self.assertEqual(status, 200, body)
        code, deadline = None, time.time() + 60
        while code is None and time.time() < deadline:
            for name, path in maildir_files(self.maildir).items():
                if name in before:
                    continue
                with open(path, encoding="utf-8", errors="replace") as f:
                    found = re.search(r"is: (\d{6})", f.read())
                if found:
                    code = found.group(1)
            time.sleep(0.2)
        self.assertIsNotNone(code, "no enrollment code arrived in " + self.maildir)
        status, body = self.call(f"enroll.action?op=finish&userMail={USER}&code={code}")
        self.assertEqual(status, 200, body)
        status, body = self.call("userLogin.action?userMail=" + USER, body["token"])
        self.assertEqual(status, 200, body)
        self.assertFalse(body["isSuccess"])
        self.assertTrue(body["publicKey"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
