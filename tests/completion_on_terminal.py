# SPDX-License-Identifier: MIT
# The bash completion in a real interactive bash on a pseudo-terminal: a file whose name, section
# and key are each a command substitution is completed with three Tabs and run with Enter; the
# names must reach orvaconf quoted (it prints the value) and nothing they name may run. Then a
# set line with two SECTION KEY VALUE triples: the second completes as the first, its section
# and key each with one Tab after a value.
#
# usage: completion_on_terminal.py COMPLETION ORVACONF_DIR
import os
import pty
import select
import shutil
import sys
import tempfile
import time

completion, orvaconf_dir = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
work = tempfile.mkdtemp(prefix="completion.")
conf = os.path.join(work, "x$(touch FILE_RAN).conf")
with open(conf, "w") as f:
    f.write("[$(touch SECTION_RAN)]\n`touch KEY_RAN`=the value\n")


def read_until(fd, marker, seconds=10):
    text = b""
    deadline = time.monotonic() + seconds
    while marker not in text and time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.2)
        if ready:
            try:
                text += os.read(fd, 4096)
            except OSError:
                break
    return text.decode(errors="replace")


env = {"PATH": orvaconf_dir + ":/usr/bin:/bin", "HOME": work, "TERM": "dumb", "PS1": "$ ",
       "INPUTRC": "/nonexistent-inputrc"}
pid, fd = pty.fork()
if pid == 0:
    os.chdir(work)
    os.execve("/bin/bash", ["bash", "--norc", "--noprofile", "-i"], env)

os.write(fd, b"bind 'set bell-style none'; source '%s'; echo READY\n" % completion.encode())
read_until(fd, b"READY\r\n$ ")
# One Tab completes each name (each is the only candidate), then Enter runs the line.
for keys in (b"orvaconf get x\t", b"\t", b"\t", b"\n"):
    os.write(fd, keys)
    time.sleep(0.5)
# A dry run with --report: orvaconf prints one line per completed triple.
for keys in (b"orvaconf set x\t", b"\t", b"\t", b"v1 \t", b"\t", b"v2 --dry-run --report\n"):
    os.write(fd, keys)
    time.sleep(0.5)
os.write(fd, b"echo DONE$((6*7))\n")
screen = read_until(fd, b"DONE42")
os.write(fd, b"exit\n")
os.waitpid(pid, 0)

failures = []
ran = [name for name in ("FILE_RAN", "SECTION_RAN", "KEY_RAN")
       if os.path.exists(os.path.join(work, name))]
shutil.rmtree(work)
if ran:
    failures.append("completed names ran commands: " + ", ".join(ran))
if "\nthe value\r\n" not in screen.replace("\r\r", "\r"):
    failures.append("orvaconf did not print the value of the completed names")
if screen.count("option changed\t") != 2:
    failures.append("the second triple of set did not complete as the first")
if "DONE42" not in screen:
    failures.append("the shell did not answer")
if failures:
    print("\n".join(failures))
    print("terminal:\n" + screen)
    sys.exit(1)
print("names completed quoted; nothing ran")
