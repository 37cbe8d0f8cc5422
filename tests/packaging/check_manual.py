#!/usr/bin/env python3
"""Every command form `mailctl --help` prints is in the rendered manual page.

    check_manual.py MAILCTL MANPAGE

A form is a usage line up to its explanation (in brackets after a wider
gap), compared with
runs of white space made one, so line filling in the page does not matter.
"""
import os
import re
import subprocess
import sys
import tempfile


def squeeze(text):
    return re.sub(r"\s+", " ", text).strip()


def usage_forms(mailctl):
    with tempfile.TemporaryDirectory() as profile:
        env = dict(os.environ, MAILCLIENT_HOME=profile)
        out = subprocess.run([mailctl, "--help"], env=env, check=True,
                             capture_output=True, text=True).stdout
    forms = []
    lines = out.splitlines()
    for line in lines[1:]:
        if not line.startswith(" "):
            continue
        form = squeeze(re.split(r"\s{2,}\(", line.strip(), maxsplit=1)[0])
        # The tool's own name starts some lines; the page's items leave it out.
        form = re.sub(r"^mailctl ", "", form)
        for part in form.split(" | ") if form.startswith("help ") else [form]:
            forms.append(part)
    return forms


def rendered(page):
    env = dict(os.environ, LC_ALL="C", MANWIDTH="300", MAN_KEEP_FORMATTING="")
    out = subprocess.run(["man", "-l", page], env=env, check=True,
                         capture_output=True, text=True).stdout
    # Bold and underline come as overstrikes when man writes to a pipe.
    out = re.sub(r".\x08", "", out)
    return squeeze(out)


def main():
    mailctl, page = sys.argv[1:3]
    forms = usage_forms(mailctl)
    if len(forms) < 2:
        print(f"no usage lines read from {mailctl} --help")
        return 1
    text = rendered(page)
    # Whole words: "unlock ADDRESS" must not stand in for "lock ADDRESS".
    missing = [f for f in forms if not re.search(r"(?<!\S)" + re.escape(f) + r"(?!\S)", text)]
    for f in missing:
        print(f"not in {os.path.basename(page)}: {f}")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
