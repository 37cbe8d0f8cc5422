#!/usr/bin/env python3
"""Checks that every quoted include of the core and GUI libraries stays in
its own target or reaches a target that one links (directly or through the
targets below it), that no core library includes a Widgets header and that
only the mail-showing windows (mailweb) include a web engine header, that
every file of the widget libraries lives in a ui/ folder, and that no core
file outside app/ reads config.ini: the settings reach the use cases as a
ClientEnvironment built by the windows and mailctl.

    check_layers.py SOURCE_DIR BINARY_DIR LAYERS_TSV

LAYERS_TSV is written by CMake at generate time: one line per target with
its sources and its direct link libraries.
"""

import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]', re.M)
WIDGET_HEADERS = re.compile(r'^(QtWidgets/|QtWebEngine|Q(Widget|Dialog|MainWindow|Application|PushButton|Label|LineEdit|'
                            r'MessageBox|SystemTrayIcon|Menu|TreeWidget|TableView|WebEngine\w*)$)')
GUI_TARGETS = {"mailgui", "mailweb"}
# Only the windows that show mail bodies may pull in the web engine.
WEB_TARGETS = {"mailweb"}
WEB_HEADERS = re.compile(r'^(QtWebEngine\w*/|QWebEngine\w*$)')
SETTINGS_READS = re.compile(r'\b(ClientEnvironment::fromConfig|TransportPolicy::fromSettings)\s*\(')


def main():
    root = pathlib.Path(sys.argv[1]).resolve()
    binary = pathlib.Path(sys.argv[2]).resolve()
    rows = [line.split("\t") for line in pathlib.Path(sys.argv[3]).read_text().splitlines() if line.strip()]
    targets = {}
    links = {}
    owner = {}
    for name, sources, deps in rows:
        targets[name] = []
        links[name] = [d for d in deps.split(";") if d]
        for src in sources.split(";"):
            path = pathlib.Path(src)
            if not path.is_absolute() or path.resolve().is_relative_to(binary):
                continue  # generated: moc, uic, precompiled headers
            try:
                rel = path.resolve().relative_to(root).as_posix()
            except ValueError:
                continue
            targets[name].append(rel)
            if rel in owner and owner[rel] != name:
                print(f"{rel}: listed in both {owner[rel]} and {name}")
                return 1
            owner[rel] = name

    def below(name, seen=None):
        seen = set() if seen is None else seen
        for dep in links.get(name, []):
            if dep in targets and dep not in seen:
                seen.add(dep)
                below(dep, seen)
        return seen

    problems = []
    for name in targets:
        reachable = below(name) | {name}
        if name in below(name):
            problems.append(f"{name}: links itself through a cycle")
        for rel in targets[name]:
            # A path tells whether a file may touch widgets.
            if name in GUI_TARGETS and "/ui/" not in f"/{rel}":
                problems.append(f"{rel} ({name}): a widget-library file outside a ui/ folder")
            text = (root / rel).read_text(errors="replace")
            if name not in GUI_TARGETS and not rel.startswith("app/"):
                if re.search(r'^\s*#\s*include\s*"app/ConfigSettings\.h"', text, re.M) or SETTINGS_READS.search(text):
                    problems.append(f"{rel} ({name}): reads the settings; take them handed in")
            for kind, header in INCLUDE.findall(text):
                if kind == "<":
                    if name not in WEB_TARGETS and WEB_HEADERS.match(header):
                        problems.append(f"{rel} ({name}): includes the web engine header <{header}>")
                    elif name not in GUI_TARGETS and WIDGET_HEADERS.match(header):
                        problems.append(f"{rel} ({name}): includes the widget header <{header}>")
                    continue
                if "/" not in header or header.startswith("ui_") or header.endswith(".moc"):
                    continue
                if not (root / header).exists():
                    continue  # a test-support or generated header
                target = owner.get(header)
                if target is None:
                    problems.append(f"{rel} ({name}): includes {header}, which no library lists")
                elif target not in reachable:
                    problems.append(f"{rel} ({name}): includes {header} of {target}, which {name} does not link")
    for p in problems:
        print(p)
    print(f"{sum(len(v) for v in targets.values())} files in {len(targets)} targets, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
