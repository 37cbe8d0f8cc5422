#!/usr/bin/env python3
"""Writes the received-mail corpus: one .eml file per case and expected.json.

    python3 tests/retrieval/corpus/make_corpus.py

The .eml files and expected.json are committed; run this again after
changing a case. Hand-written broken messages (listed in HANDWRITTEN) are
not touched, only their expectations live here. The two encrypted cases
need the openssl tool: each run makes new throw-away RSA keys, so those two
files change on every run.

expected.json maps a file name to what the receive path must store:
  blank           true when the mail is not stored at all (no sender)
  sendernick, sendercomplete, receiver, cc, subject, contenttype
  date            ISO 8601 with offset, or null when the receive time is used
  isnormalmail, isencrypt, encryptedattachname
  body_contains   texts the stored HTML body contains
  body_excludes   texts it must not contain
  attachments     saved files in order: file (base name), sha256, size
  inline          base names of saved files that <img> sources point at
  size            expected size text when it does not follow from the
                  fetched byte count (encrypted mail: the inner attachments)
  subject_threadreceive  the subject the component worker stores, when it
                  differs
"""

import base64
import hashlib
import json
import os
import quopri
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CRLF = "\r\n"
NO_SUBJECT = None  # the translated no-subject text; tests look it up

cases = {}
expected = {}


def b64(data, width=76):
    text = base64.b64encode(data).decode("ascii")
    return CRLF.join(text[i:i + width] for i in range(0, len(text), width)) or ""


def qp(data):
    encoded = quopri.encodestring(data.replace(b"\r\n", b"\n"))
    return encoded.decode("ascii").replace("\n", CRLF)


def word(text, charset, enc="B"):
    data = text.encode(charset)
    if enc == "B":
        payload = base64.b64encode(data).decode("ascii")
    else:
        payload = "".join(
            chr(b) if (chr(b).isalnum() and b < 128) else ("_" if b == 32 else "=%02X" % b) for b in data)
    return "=?%s?%s?%s?=" % (charset, enc, payload)


def words_split_bytes(text, charset, chunk):
    """Base64 words that cut the encoded bytes every `chunk` bytes, so a
    multi-byte character can be split across two words."""
    data = text.encode(charset)
    return ["=?%s?B?%s?=" % (charset, base64.b64encode(data[i:i + chunk]).decode("ascii"))
            for i in range(0, len(data), chunk)]


def size_text(count):
    units = ["B", "KB", "MB", "GB"]
    unit = 0
    for _ in range(3):
        if count > 1024:
            count //= 1024
            unit += 1
    return "%d%s" % (count + 1, units[unit])


def sha(data):
    return hashlib.sha256(data).hexdigest()


def message(headers, body):
    """headers: list of (name, value) with value already encoded/folded;
    body: str (ASCII) or bytes."""
    head = "".join("%s: %s%s" % (n, v, CRLF) for n, v in headers).encode("utf-8")
    if isinstance(body, str):
        body = body.encode("ascii")
    return head + CRLF.encode() + body


def part(headers, body):
    head = "".join("%s: %s%s" % (n, v, CRLF) for n, v in headers)
    return head + CRLF + body


def multipart(boundary, parts, preamble="This is a multi-part message in MIME format."):
    out = preamble + CRLF + CRLF if preamble else ""
    for p in parts:
        out += "--" + boundary + CRLF + p + CRLF
    return out + "--" + boundary + "--" + CRLF


def add(name, data, **expect):
    cases[name] = data
    record = {
        "blank": False,
        "sendernick": "",
        "sendercomplete": "",
        "receiver": "",
        "cc": "",
        "subject": NO_SUBJECT,
        "contenttype": "text/html",
        "date": None,
        "isnormalmail": True,
        "isencrypt": 0,
        "encryptedattachname": "",
        "body_contains": [],
        "body_excludes": [],
        "attachments": [],
        "inline": [],
    }
    record.update(expect)
    expected[name] = record


def attachment(file, data):
    return {"file": file, "sha256": sha(data), "size": len(data)}


ALICE = "Alice Wang <alice@test.local>"
BOB = "Bob <bob@test.local>"

# --- plain text -----------------------------------------------------------

text = "你好，Bob！\r\n第二行：a < b & c > d\r\n\r\n-- \r\nAlice"
add("plain-utf8-8bit.eml",
    message([("From", ALICE), ("To", BOB), ("Subject", "Plain UTF-8 in 8bit"),
             ("Date", "Tue, 05 Mar 2024 09:30:05 +0800"), ("Message-ID", "<plain-utf8@corpus>"),
             ("MIME-Version", "1.0"), ("Content-Type", "text/plain; charset=utf-8"),
             ("Content-Transfer-Encoding", "8bit")], text.encode("utf-8")),
    sendernick="Alice Wang ", sendercomplete="Alice Wang <alice@test.local>", receiver="Bob <bob@test.local>",
    subject="Plain UTF-8 in 8bit", contenttype="text/plain", date="2024-03-05T09:30:05+08:00",
    body_contains=["你好，Bob！<br>第二行：a &lt; b &amp; c &gt; d<br>"], body_excludes=["\r\n"])

text = "各位同事：\r\n请查收本周的会议纪要。\r\n谢谢！"
add("plain-gb2312-base64.eml",
    message([("From", word("李四", "gb2312") + " <lisi@test.local>"),
             ("To", "bob@test.local, Carol <carol@test.local>"),
             ("Subject", word("会议纪要", "gb2312")),
             ("Date", "Wed, 06 Mar 2024 14:00:00 +0000"), ("MIME-Version", "1.0"),
             ("Content-Type", 'text/plain; charset="gb2312"'), ("Content-Transfer-Encoding", "base64")],
            b64(text.encode("gb2312")) + CRLF),
    sendernick="李四 ", sendercomplete="李四 <lisi@test.local>",
    receiver="bob@test.local;Carol <carol@test.local>", subject="会议纪要", contenttype="text/plain",
    date="2024-03-06T14:00:00+00:00", body_contains=["各位同事：<br>请查收本周的会议纪要。<br>谢谢！"])

# "镕" and "堃" are in GBK but not in GB2312.
text = "朱镕基与王堃的来信。\r\n=等号与长行" + "很长" * 40
add("plain-gbk-qp.eml",
    message([("From", "<wang@test.local>"), ("To", BOB),
             ("Subject", word("关于镕的来信", "gbk", "Q")),
             ("Date", "Thu, 07 Mar 2024 08:15:30 -0500"), ("MIME-Version", "1.0"),
             ("Content-Type", "text/plain; charset=gbk"), ("Content-Transfer-Encoding", "quoted-printable")],
            qp(text.encode("gbk"))),
    sendernick="wang", sendercomplete="wang<wang@test.local>", receiver="Bob <bob@test.local>",
    subject="关于镕的来信", contenttype="text/plain", date="2024-03-07T08:15:30-05:00",
    body_contains=["朱镕基与王堃的来信。<br>=等号与长行" + "很长" * 40])

# U+20000 takes four bytes in GB18030; the subject's UTF-8 bytes are cut
# mid-character across folded words.
text = "扩展字符：\U00020000 与欧元 € 符号"
subject = "这是一个被折叠的很长的主题行，跨越多行"
add("plain-gb18030-8bit.eml",
    message([("From", "zhao@test.local"), ("To", BOB),
             ("Subject", (CRLF + " ").join(words_split_bytes(subject, "utf-8", 10))),
             ("Date", "Fri, 08 Mar 2024 23:59:59 +0100"), ("MIME-Version", "1.0"),
             ("Content-Type", "text/plain; charset=GB18030"), ("Content-Transfer-Encoding", "8bit")],
            text.encode("gb18030")),
    sendernick="", sendercomplete="zhao<zhao@test.local>", receiver="Bob <bob@test.local>",
    subject=subject, contenttype="text/plain", date="2024-03-08T23:59:59+01:00", body_contains=[text])

text = "繁體中文測試：臺灣、香港。"
add("plain-big5-base64.eml",
    message([("From", word("陳大文", "big5") + " <chan@test.local>"), ("To", BOB),
             ("Subject", word("繁體主旨", "big5")), ("Date", "Sat, 09 Mar 2024 10:00:00 +0800"),
             ("MIME-Version", "1.0"), ("Content-Type", "text/plain; charset=big5"),
             ("Content-Transfer-Encoding", "base64")], b64(text.encode("big5")) + CRLF),
    sendernick="陳大文 ", sendercomplete="陳大文 <chan@test.local>", receiver="Bob <bob@test.local>",
    subject="繁體主旨", contenttype="text/plain", date="2024-03-09T10:00:00+08:00", body_contains=[text])

# --- HTML -----------------------------------------------------------------

html = ('<html><body><p style="font-family:Helvetica">Grüße aus Zürich – 中文 HTML 正文</p>'
        + "<p>" + "长段落" * 30 + "</p></body></html>")
subject = "Q 编码的主题，折叠在多行上"
add("html-utf8-qp.eml",
    message([("From", '"Zhang, San" <zhangsan@test.local>'), ("To", BOB),
             ("Cc", "carol@test.local," + CRLF + " Dave <dave@tls.test>"),
             ("Subject", word(subject[:6], "utf-8", "Q") + CRLF + " " + word(subject[6:], "utf-8", "Q")),
             ("Date", "Sun, 10 Mar 2024 12:00:00 +0900"), ("MIME-Version", "1.0"),
             ("Content-Type", "text/html; charset=utf-8"), ("Content-Transfer-Encoding", "quoted-printable")],
            qp(html.encode("utf-8"))),
    sendernick="Zhang, San ", sendercomplete="Zhang, San <zhangsan@test.local>",
    receiver="Bob <bob@test.local>", cc="carol@test.local;Dave <dave@tls.test>", subject=subject,
    date="2024-03-10T12:00:00+09:00",
    body_contains=['font-family:Microsoft Yahei', "Grüße aus Zürich – 中文 HTML 正文", "长段落" * 30],
    body_excludes=["font-family:Helvetica", "=\r\n"])

plain = "纯文本版本"
html = "<html><body><b>超文本版本</b></body></html>"
add("alternative-gb2312.eml",
    message([("From", ALICE), ("To", BOB), ("Subject", word("两种版本", "gb2312") + " and ASCII"),
             ("Date", "Mon, 11 Mar 2024 07:07:07 +0800"), ("MIME-Version", "1.0"),
             ("Content-Type", 'multipart/alternative; boundary="----=_alt_0001"')],
            multipart("----=_alt_0001", [
                part([("Content-Type", "text/plain; charset=gb2312"), ("Content-Transfer-Encoding", "base64")],
                     b64(plain.encode("gb2312"))),
                part([("Content-Type", "text/html; charset=gb2312"), ("Content-Transfer-Encoding", "base64")],
                     b64(html.encode("gb2312"))),
            ])),
    sendernick="Alice Wang ", sendercomplete="Alice Wang <alice@test.local>", receiver="Bob <bob@test.local>",
    subject="两种版本 and ASCII", contenttype="multipart/alternative", date="2024-03-11T07:07:07+08:00",
    body_contains=["<b>超文本版本</b>"], body_excludes=[plain])

# Two small PNG-like pictures (the bytes only need to survive).
logo = bytes(range(256)) * 3
chart = hashlib.sha512(b"chart").digest() * 20
html = ('<html><body><p>图片如下：</p><img src="cid:logo@corpus" alt="logo">'
        '<img alt="chart" src="cid:chart-part"><img src="http://example.com/remote.png"></body></html>')
add("related-cid.eml",
    message([("From", ALICE), ("To", BOB), ("Subject", "Inline pictures"),
             ("Date", "Tue, 12 Mar 2024 16:45:00 +0800"), ("MIME-Version", "1.0"),
             ("Content-Type", 'multipart/related; type="text/html"; boundary="rel-boundary-42"')],
            multipart("rel-boundary-42", [
                part([("Content-Type", "text/html; charset=utf-8"), ("Content-Transfer-Encoding", "base64")],
                     b64(html.encode("utf-8"))),
                part([("Content-Type", 'image/png; name="logo.png"'), ("Content-Transfer-Encoding", "base64"),
                      ("Content-ID", "<logo@corpus>"), ("Content-Disposition", 'inline; filename="logo.png"')],
                     b64(logo)),
                part([("Content-Type", "image/png"), ("Content-Transfer-Encoding", "base64"),
                      ("Content-ID", "<chart-part>")], b64(chart)),
            ])),
    sendernick="Alice Wang ", sendercomplete="Alice Wang <alice@test.local>", receiver="Bob <bob@test.local>",
    subject="Inline pictures", contenttype="multipart/related", date="2024-03-12T16:45:00+08:00",
    body_contains=["图片如下：", 'src="http://example.com/remote.png"'], body_excludes=["cid:"],
    attachments=[attachment("logo.png", logo), attachment("chart-part.png", chart)],
    inline=["logo.png", "chart-part.png"])

report = hashlib.sha256(b"report").digest() * 500 + b"\x00\xff\r\n\x1a"
notes = "第一季度笔记\r\n".encode("gbk")
data_bin = bytes((i * 7) % 256 for i in range(4099))
add("mixed-attachments.eml",
    message([("From", ALICE), ("To", BOB), ("Subject", "Attachments of three kinds"),
             ("Date", "Wed, 13 Mar 2024 09:00:00 +0000"), ("MIME-Version", "1.0"),
             ("Content-Type", 'multipart/mixed; boundary="mixed-outer"')],
            multipart("mixed-outer", [
                part([("Content-Type", 'multipart/alternative; boundary="mixed-inner"')],
                     multipart("mixed-inner", [
                         part([("Content-Type", "text/plain; charset=utf-8")], "see attached"),
                         part([("Content-Type", "text/html; charset=utf-8")], "<p>see attached</p>"),
                     ], preamble="")),
                part([("Content-Type", 'application/pdf; name="report.pdf"'),
                      ("Content-Transfer-Encoding", "base64"),
                      ("Content-Disposition", 'attachment; filename="report.pdf"')], b64(report)),
                part([("Content-Type", "text/plain; charset=gbk"), ("Content-Transfer-Encoding", "base64"),
                      ("Content-Disposition", "attachment; filename*=utf-8''%E7%AC%94%E8%AE%B0.txt")],
                     b64(notes)),
                part([("Content-Type", 'application/octet-stream; name="' + word("数据", "gb2312") + '.bin"'),
                      ("Content-Transfer-Encoding", "base64"), ("Content-Disposition", "attachment")],
                     b64(data_bin)),
            ])),
    sendernick="Alice Wang ", sendercomplete="Alice Wang <alice@test.local>", receiver="Bob <bob@test.local>",
    subject="Attachments of three kinds", contenttype="multipart/mixed", date="2024-03-13T09:00:00+00:00",
    body_contains=["<p>see attached</p>"],
    attachments=[attachment("report.pdf", report), attachment("笔记.txt", notes), attachment("数据.bin", data_bin)])

photo1 = b"first photo " * 100
photo2 = b"second photo, other bytes " * 80
add("same-names.eml",
    message([("From", ALICE), ("To", BOB), ("Subject", "Two photos of one name"),
             ("Date", "Thu, 14 Mar 2024 18:30:00 +0800"), ("MIME-Version", "1.0"),
             ("Content-Type", 'multipart/mixed; boundary="same-names"')],
            multipart("same-names", [
                part([("Content-Type", "text/plain; charset=us-ascii")], "two photos"),
                part([("Content-Type", 'image/jpeg; name="photo.jpg"'), ("Content-Transfer-Encoding", "base64"),
                      ("Content-Disposition", 'attachment; filename="photo.jpg"')], b64(photo1)),
                part([("Content-Type", 'image/jpeg; name="photo.jpg"'), ("Content-Transfer-Encoding", "base64"),
                      ("Content-Disposition", 'attachment; filename="photo.jpg"')], b64(photo2)),
            ])),
    sendernick="Alice Wang ", sendercomplete="Alice Wang <alice@test.local>", receiver="Bob <bob@test.local>",
    subject="Two photos of one name", contenttype="multipart/mixed", date="2024-03-14T18:30:00+08:00",
    body_contains=["two photos"],
    attachments=[attachment("photo.jpg", photo1), attachment("photo (2).jpg", photo2)])

evil = b"#!/bin/sh\necho owned\n"
ini = b"[boot]\r\n"
dots = b"just dots"
add("unsafe-names.eml",
    message([("From", ALICE), ("To", BOB), ("Subject", "Names that try to leave the folder"),
             ("Date", "Fri, 15 Mar 2024 11:11:11 +0800"), ("MIME-Version", "1.0"),
             ("Content-Type", 'multipart/mixed; boundary="unsafe"')],
            multipart("unsafe", [
                part([("Content-Type", "text/plain; charset=us-ascii")], "careful"),
                part([("Content-Type", "application/x-sh"), ("Content-Transfer-Encoding", "base64"),
                      ("Content-Disposition", 'attachment; filename="../../evil.sh"')], b64(evil)),
                part([("Content-Type", "text/plain"), ("Content-Transfer-Encoding", "base64"),
                      ("Content-Disposition", 'attachment; filename="..\\\\..\\\\Windows\\\\win.ini"')], b64(ini)),
                part([("Content-Type", "application/octet-stream"), ("Content-Transfer-Encoding", "base64"),
                      ("Content-Disposition", 'attachment; filename=".."')], b64(dots)),
            ])),
    sendernick="Alice Wang ", sendercomplete="Alice Wang <alice@test.local>", receiver="Bob <bob@test.local>",
    subject="Names that try to leave the folder", contenttype="multipart/mixed",
    date="2024-03-15T11:11:11+08:00", body_contains=["careful"],
    attachments=[attachment("evil.sh", evil), attachment("win.ini", ini), attachment("attachment", dots)])

# --- header edge cases ----------------------------------------------------

# A genuine .co domain keeps its name.
add("to-folded-mid-domain.eml",
    message([("From", ALICE),
             ("To", "Li Lei <lilei@mail.example.co" + CRLF + " m>, hanmeimei@example.c" + CRLF + " n, hello@startup.co"),
             ("Cc", "Startup <team@startup.co" + CRLF + " m>"),
             ("Subject", "Folded in the middle of a domain"), ("Date", "Sat, 16 Mar 2024 08:00:00 +0800"),
             ("MIME-Version", "1.0"), ("Content-Type", "text/plain; charset=us-ascii")], "fold"),
    sendernick="Alice Wang ", sendercomplete="Alice Wang <alice@test.local>",
    receiver="Li Lei <lilei@mail.example.com>;hanmeimei@example.cn;hello@startup.co",
    cc="Startup <team@startup.com>",
    subject="Folded in the middle of a domain", contenttype="text/plain", date="2024-03-16T08:00:00+08:00",
    body_contains=["fold"])

add("missing-date.eml",
    message([("From", ALICE), ("To", BOB), ("Subject", "No date at all"), ("MIME-Version", "1.0"),
             ("Content-Type", "text/plain; charset=utf-8")], "no date"),
    sendernick="Alice Wang ", sendercomplete="Alice Wang <alice@test.local>", receiver="Bob <bob@test.local>",
    subject="No date at all", contenttype="text/plain", date=None, body_contains=["no date"])

add("unreadable-date.eml",
    message([("From", ALICE), ("To", BOB), ("Date", "sometime last week"), ("MIME-Version", "1.0"),
             ("Content-Type", "text/plain; charset=utf-8")], "no subject, bad date"),
    sendernick="Alice Wang ", sendercomplete="Alice Wang <alice@test.local>", receiver="Bob <bob@test.local>",
    subject=NO_SUBJECT, contenttype="text/plain", date=None, body_contains=["no subject, bad date"])

add("missing-from.eml",
    message([("To", BOB), ("Subject", "Nobody sent this"), ("Date", "Sun, 17 Mar 2024 08:00:00 +0800"),
             ("MIME-Version", "1.0"), ("Content-Type", "text/plain; charset=utf-8")], "blank"),
    blank=True)

subject = "混合 " + word("简体", "gb2312") + " " + word("繁體", "big5", "Q") + CRLF + " " + word("UTF-8 文字", "utf-8") + " tail"
add("subject-several-charsets.eml",
    message([("From", word("Ünïcödé Nämé", "iso-8859-1", "Q") + " <unicode@test.local>"), ("To", BOB),
             ("Subject", subject), ("Date", "Mon, 18 Mar 2024 20:20:20 +0800"), ("MIME-Version", "1.0"),
             ("Content-Type", "text/plain; charset=utf-8"), ("Content-Transfer-Encoding", "8bit")],
            "多种字符集的主题".encode("utf-8")),
    sendernick="Ünïcödé Nämé ", sendercomplete="Ünïcödé Nämé <unicode@test.local>",
    receiver="Bob <bob@test.local>", subject="混合 简体繁體UTF-8 文字 tail", contenttype="text/plain",
    date="2024-03-18T20:20:20+08:00", body_contains=["多种字符集的主题"])

# --- encrypted mail in this system's format -------------------------------


def openssl(args, data=None):
    run = subprocess.run(["openssl"] + args, input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if run.returncode != 0:
        sys.exit("openssl %s failed: %s" % (args[0], run.stderr.decode(errors="replace")))
    return run.stdout


def des(data, key):
    return openssl(["enc", "-des-ecb", "-K", key[:8].encode("latin-1").hex(), "-provider", "legacy",
                    "-provider", "default"], data)


def md5_middle(text):
    return hashlib.md5(text.encode("latin-1")).hexdigest()[8:24]


def key_pair(folder, tag):
    private = os.path.join(folder, tag + ".pem")
    openssl(["genrsa", "-out", private, "1024"])
    public = openssl(["rsa", "-in", private, "-pubout"])
    body = "".join(line for line in public.decode().splitlines() if not line.startswith("-----"))
    return private, body


def encrypted_text(inner, send_time, addresses, public_body, sealing_key):
    nonce = md5_middle(send_time)
    wrapping = md5_middle(addresses + nonce)
    part1 = base64.b64encode(des(public_body.encode("utf-8"), wrapping)).decode()
    mail_key = hashlib.md5(os.urandom(8)).hexdigest()[:16]
    sealed = openssl(["pkeyutl", "-sign", "-inkey", sealing_key, "-pkeyopt", "rsa_padding_mode:pkcs1"],
                     mail_key.encode("latin-1"))
    part2 = base64.b64encode(sealed).decode()
    header = nonce + str(len(part1) + 1) + "a" + str(len(part2) - 1) + "x"
    header += "5" * (32 - len(header))
    part3 = base64.b64encode(des(inner, mail_key)).decode()
    return header + part1 + part2 + part3


def encrypted_cases():
    secret = "季度报告：机密\r\n".encode("utf-8") * 20
    inner_html = "<html><body><p>机密内容：请勿外传</p></body></html>"
    inner = message([("From", "alice@test.local"), ("To", "bob@test.local"), ("Cc", "carol@test.local"),
                     ("Subject", word("内层主题", "utf-8")), ("MIME-Version", "1.0"),
                     ("Content-Type", 'multipart/mixed; boundary="inner-mixed"')],
                    multipart("inner-mixed", [
                        part([("Content-Type", "text/html; charset=utf-8"), ("Content-Transfer-Encoding", "base64")],
                             b64(inner_html.encode("utf-8"))),
                        part([("Content-Type", 'text/plain; name="secret.txt"'),
                              ("Content-Transfer-Encoding", "base64"),
                              ("Content-Disposition", 'attachment; filename="secret.txt"')], b64(secret)),
                    ]))
    send_time = "20240115102030123"
    # What the receiver derives from the stored sender, To and Cc.
    addresses = "".join(sorted({"alice@test.local", "bob@test.local", "carol@test.local"}))
    notice = ('<html><body>This mail is encrypted. <a href=https://secure.test.local/MailServer/'
              'indexPage.action?uid=%s>Read it online</a></body></html>' % send_time)
    with tempfile.TemporaryDirectory() as folder:
        private_a, public_a = key_pair(folder, "a")
        private_b, _ = key_pair(folder, "b")
        for name, sealing in (("encrypted-matching-keys.eml", private_a), ("encrypted-other-keys.eml", private_b)):
            file_bytes = (encrypted_text(inner, send_time, addresses, public_a, sealing) + CRLF).encode("ascii")
            raw = message([("From", ALICE), ("To", BOB), ("Cc", "Carol <carol@test.local>"),
                           ("Subject", word("加密邮件", "utf-8")), ("Date", "Mon, 15 Jan 2024 10:20:30 +0800"),
                           ("MIME-Version", "1.0"), ("Content-Type", 'multipart/mixed; boundary="outer-mixed"')],
                          multipart("outer-mixed", [
                              part([("Content-Type", "text/html; charset=utf-8"),
                                    ("Content-Transfer-Encoding", "base64")], b64(notice.encode("utf-8"))),
                              part([("Content-Type", 'application/octet-stream; name="%s.tervalin"' % send_time),
                                    ("Content-Transfer-Encoding", "base64"),
                                    ("Content-Disposition", 'attachment; filename="%s.tervalin"' % send_time)],
                                   b64(file_bytes)),
                          ]))
            common = dict(sendernick="Alice Wang ", sendercomplete="Alice Wang <alice@test.local>",
                          receiver="Bob <bob@test.local>", cc="Carol <carol@test.local>", subject="加密邮件",
                          contenttype="multipart/mixed", date="2024-01-15T10:20:30+08:00",
                          encryptedattachname=send_time)
            if sealing == private_a:
                # The component worker takes the inner message's subject.
                add(name, raw, isencrypt=1, body_contains=["机密内容：请勿外传"], body_excludes=["Read it online"],
                    subject_threadreceive="内层主题",
                    attachments=[attachment("secret.txt", secret)], size=size_text(len(secret)),
                    **common)
            else:
                add(name, raw, isencrypt=0, body_contains=["Read it online"],
                    attachments=[attachment(send_time + ".tervalin", file_bytes)], **common)


# --- hand-written broken messages -----------------------------------------
# Their files are edited by hand; only what they must give is kept here.

HANDWRITTEN = {
    "broken-boundary.eml": dict(
        sendernick="Alice Wang ", sendercomplete="Alice Wang <alice@test.local>", receiver="Bob <bob@test.local>",
        subject="Declared boundary does not match", contenttype="multipart/alternative",
        date="2024-04-01T09:00:00+08:00", body_contains=["<b>边界错了也能读</b>"], body_excludes=["Content-Type:"]),
    "lost-mime-headers.eml": dict(
        sendernick="Alice Wang ", sendercomplete="Alice Wang <alice@test.local>", receiver="Bob <bob@test.local>",
        subject="MIME headers lost on the way", contenttype="text/html", date="2024-04-02T09:00:00+08:00",
        body_contains=["<p>丢失了头部的正文</p>"], body_excludes=["Content-Type:", "boundary"]),
    "wrong-charset-label.eml": dict(
        sendernick="Alice Wang ", sendercomplete="Alice Wang <alice@test.local>", receiver="Bob <bob@test.local>",
        subject="Says UTF-8, is GBK", contenttype="text/plain", date="2024-04-03T09:00:00+08:00",
        body_contains=["标签写错了的正文"]),
    "utf8-labelled-gbk.eml": dict(
        sendernick="Alice Wang ", sendercomplete="Alice Wang <alice@test.local>", receiver="Bob <bob@test.local>",
        subject="Says GBK, is UTF-8 with a byte order mark", contenttype="text/html",
        date="2024-04-04T09:00:00+08:00", body_contains=["你好，世界"]),
    "undecodable-body.eml": dict(
        sendernick="Alice Wang ", sendercomplete="Alice Wang <alice@test.local>", receiver="Bob <bob@test.local>",
        subject="Bytes no charset reads", contenttype="text/plain", date="2024-04-05T09:00:00+08:00",
        isnormalmail=False),
    "lf-line-ends.eml": dict(
        sendernick="Alice Wang ", sendercomplete="Alice Wang <alice@test.local>",
        receiver="Bob <bob@test.local>;carol@test.local", subject="Line ends without CR folded subject",
        contenttype="text/plain", date="2024-04-06T09:00:00+08:00",
        body_contains=["first line<br>second line"]),
}


def main():
    encrypted_cases()
    for name, data in cases.items():
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(data)
    for name, expect in HANDWRITTEN.items():
        if not os.path.exists(os.path.join(HERE, name)):
            sys.exit("missing hand-written corpus file " + name)
        add(name, None, **expect)
    with open(os.path.join(HERE, "expected.json"), "w", encoding="utf-8") as f:
        json.dump(expected, f, ensure_ascii=False, indent=1, sort_keys=True)
        f.write("\n")


if __name__ == "__main__":
    main()
