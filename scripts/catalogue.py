#!/usr/bin/env python3
"""Keeps the three translation catalogues (resources/language/lang_*.ts) in step.

  catalogue.py add CONTEXT SOURCE DISAMBIGUATION EN CH TC   add or update one message
  catalogue.py check ROOT                                    every text the code shows is translated

Message pairs are looked up in the "mailclient" context; form captions in the
context named after the form's class. Use "" for no disambiguation.
"""
import re
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

LANGS = {"lang_EN": "en_US", "lang_CH": "zh_CN", "lang_TC": "zh_TW"}
ROOT = Path(__file__).resolve().parent.parent
TS_DIR = ROOT / "resources" / "language"


def ts_path(code):
    return TS_DIR / f"{code}.ts"


def load(code):
    path = ts_path(code)
    if path.exists():
        return ET.parse(path).getroot()
    root = ET.Element("TS", {"version": "2.1", "language": LANGS[code]})
    return root


def find_context(root, name, create=False):
    for ctx in root.findall("context"):
        if ctx.findtext("name") == name:
            return ctx
    if not create:
        return None
    ctx = ET.SubElement(root, "context")
    ET.SubElement(ctx, "name").text = name
    return ctx


def find_message(ctx, source, comment):
    for msg in ctx.findall("message"):
        if msg.findtext("source") == source and (msg.findtext("comment") or "") == (comment or ""):
            return msg
    return None


def save(code, root):
    # Stable order: contexts by name, messages by source then comment.
    contexts = sorted(root.findall("context"), key=lambda c: c.findtext("name"))
    for c in list(root):
        root.remove(c)
    for c in contexts:
        msgs = sorted(c.findall("message"), key=lambda m: (m.findtext("source"), m.findtext("comment") or ""))
        for m in msgs:
            c.remove(m)
        for m in msgs:
            c.append(m)
        root.append(c)
    ET.indent(root, space="    ")
    body = ET.tostring(root, encoding="unicode")
    ts_path(code).write_text('<?xml version="1.0" encoding="utf-8"?>\n<!DOCTYPE TS>\n' + body + "\n",
                             encoding="utf-8")


def add(context, source, comment, en, ch, tc):
    for code, text in (("lang_EN", en), ("lang_CH", ch), ("lang_TC", tc)):
        root = load(code)
        ctx = find_context(root, context, create=True)
        msg = find_message(ctx, source, comment)
        if msg is None:
            msg = ET.SubElement(ctx, "message")
            ET.SubElement(msg, "source").text = source
            if comment:
                ET.SubElement(msg, "comment").text = comment
            ET.SubElement(msg, "translation")
        tr = msg.find("translation")
        tr.attrib.pop("type", None)
        tr.text = text
        save(code, root)


PAIR_CALL = re.compile(r'Language::pair\(\s*"([^"]+)"\s*,\s*"([^"]+)"\s*\)')
PAIR_LITERAL = re.compile(r'\{\s*"([A-Za-z]+_[A-Za-z_]+)"\s*,\s*"([a-z][A-Za-z0-9]*)"\s*\}')


def used_texts(root):
    used = set()
    skip = {"build", ".git", "tests"}
    for path in root.rglob("*"):
        if any(part in skip or part.startswith("build") for part in path.relative_to(root).parts):
            continue
        if path.suffix in (".cpp", ".h"):
            text = path.read_text(encoding="utf-8", errors="replace")
            for m in PAIR_CALL.finditer(text):
                used.add(("mailclient", m.group(1), m.group(2), str(path.relative_to(root))))
            for m in PAIR_LITERAL.finditer(text):
                used.add(("mailclient", m.group(1), m.group(2), str(path.relative_to(root))))
        elif path.suffix == ".ui":
            tree = ET.parse(path).getroot()
            cls = tree.findtext("class")
            for s in tree.iter("string"):
                if s.get("notr") == "true" or not (s.text or "").strip():
                    continue
                used.add((cls, s.text, s.get("comment") or "", str(path.relative_to(root))))
    return used


def check(root):
    problems = []
    catalogues = {code: load(code) for code in LANGS}
    for context, source, comment, where in sorted(used_texts(Path(root))):
        for code, cat in catalogues.items():
            ctx = find_context(cat, context)
            msg = find_message(ctx, source, comment) if ctx is not None else None
            tr = msg.find("translation") if msg is not None else None
            if tr is None or not (tr.text or "").strip() or tr.get("type") in ("unfinished", "obsolete"):
                problems.append(f"{where}: ({context!r}, {source!r}, {comment!r}) has no {code} translation")
    # A Chinese translation that is only Latin words is the English text
    # left in place (the quick reply's "OK" once was); names stay as written.
    latin_only = re.compile(r"^[^\u3400-\u9fff\uf900-\ufaff]*[A-Za-z]{2,}[^\u3400-\u9fff\uf900-\ufaff]*$")
    names = {"English", "Microsoft Yahei"}
    for code in ("lang_CH", "lang_TC"):
        for ctx in catalogues[code].findall("context"):
            for msg in ctx.findall("message"):
                text = (msg.findtext("translation") or "").strip()
                if text and text not in names and latin_only.match(text):
                    problems.append(f"{code}: ({ctx.findtext('name')!r}, {msg.findtext('source')!r}) "
                                    f"is translated as the English {text!r}")
    for p in problems:
        print(p)
    return 1 if problems else 0


def main(argv):
    if len(argv) >= 2 and argv[1] == "add" and len(argv) == 8:
        add(*argv[2:8])
        return 0
    if len(argv) == 3 and argv[1] == "check":
        return check(argv[2])
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
