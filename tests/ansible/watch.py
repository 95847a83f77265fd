#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# Looks on, again and again, while a play's tasks run, until the file STOP appears (or a minute
# has passed); makes the file READY after its first look, so that the play starts the tasks
# after it; then writes what it saw to OUT as JSON:
#   modes DIR NAME: the widest mode (every permission bit seen, as octal digits) of the entries
#     of DIR whose name holds NAME: {"file": ...} for visible names, {"hidden": ...} for names
#     that begin with a dot (temporary files, lock files)
#   cmdlines: the argument vectors (/proc/PID/cmdline) of other processes that held the text
#     in the variable WATCH_TEXT (given so, as this process's own arguments are read too)
#
# usage: watch.py READY STOP OUT modes DIR NAME | watch.py READY STOP OUT cmdlines
import json
import os
import stat
import sys
import time


def modes(directory, name, seen):
    for entry in os.scandir(directory):
        if name in entry.name:
            try:
                mode = stat.S_IMODE(entry.stat(follow_symlinks=False).st_mode)
            except FileNotFoundError:
                continue
            kind = "hidden" if entry.name.startswith(".") else "file"
            seen[kind] = seen.get(kind, 0) | mode


def cmdlines(seen):
    text = os.environb[b"WATCH_TEXT"]
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) == os.getpid():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                argv = f.read()
        except OSError:
            continue
        if text in argv:
            seen.setdefault("argv", []).append(argv.decode("utf-8", "replace").split("\0"))


def main():
    ready, stop, out, what = sys.argv[1:5]
    look = {"modes": lambda seen: modes(sys.argv[5], sys.argv[6], seen),
            "cmdlines": cmdlines}[what]
    seen = {}
    look(seen)
    open(ready, "w").close()
    deadline = time.monotonic() + 60
    while not os.path.exists(stop) and time.monotonic() < deadline:
        look(seen)
    if what == "modes":
        seen = {kind: "%04o" % mode for kind, mode in seen.items()}
    with open(out, "w", encoding="utf-8") as f:
        json.dump(seen, f)


if __name__ == "__main__":
    main()
