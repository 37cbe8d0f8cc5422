#!/usr/bin/env python3
"""Every skin picture the code or a form names by a fixed path is drawn.

  skincheck.py SOURCE_ROOT SKIN_DIR

Paths with placeholders (%1) are left to the code that fills them.
"""
import re
import sys
from pathlib import Path

FOLDERS = ("app", "accounts", "browse", "compose", "contacts", "secure")
SKIN_PATH = re.compile(r'Skin/([A-Za-z0-9_./-]+\.(?:png|ico|gif))')


def main(root, skin):
    root, skin = Path(root), Path(skin)
    missing = set()
    for folder in FOLDERS:
        for path in (root / folder).rglob("*"):
            if path.suffix not in (".cpp", ".h", ".ui"):
                continue
            for m in SKIN_PATH.finditer(path.read_text(encoding="utf-8", errors="replace")):
                if not (skin / m.group(1)).exists():
                    missing.add(f"{path.relative_to(root)}: Skin/{m.group(1)}")
    for line in sorted(missing):
        print("not drawn:", line)
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:3]) if len(sys.argv) == 3 else 2)
