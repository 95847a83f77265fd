#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# The Ansible module orvautils.conf.orvaconf side by side with community.general.ini_file: the
# same tasks on the same files, each module run as Ansible runs it on a host (python3 MODULE
# ARGS.json), in a temporary directory. Prints a table of what each keeps, refuses and costs.
#
# Needs Debian's ansible package (for community.general) and orvaconf 1.1.0 on the PATH (or
# --orvaconf DIR, the directory of the orvaconf to use, such as build/bench/tools).
#
# usage: bench/orvaconf_vs_ini_file.py [--orvaconf DIR] [--runs N]
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
OURS = os.path.join(HERE, "..", "ansible", "ansible_collections", "orvautils", "conf",
                    "plugins", "modules", "orvaconf.py")
PEER = "/usr/lib/python3/dist-packages/ansible_collections/community/general/plugins/" \
       "modules/ini_file.py"


def run_module(module, args, check=False, diff=False):
    """Runs module with args as Ansible would on the host; returns its result. -P: the module's
    own directory is not searched first (community.general has a module named pkgutil)."""
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        json.dump({"ANSIBLE_MODULE_ARGS": dict(args, _ansible_check_mode=check,
                                               _ansible_diff=diff)}, f)
    try:
        done = subprocess.run(["/usr/bin/python3", "-P", module, f.name], capture_output=True,
                              text=True)
    finally:
        os.unlink(f.name)
    try:
        return json.loads(done.stdout)
    except ValueError:
        return {"failed": True, "msg": done.stdout + done.stderr}


def args_for(module, path, section, key, value, **more):
    """The task's arguments: both modules take ini_file's names."""
    return dict({"path": path, "section": section, "option": key, "value": value}, **more)


def write(path, text):
    with open(path, "wb") as f:
        f.write(text)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def layout_kept(module, work):
    path = os.path.join(work, "layout.conf")
    write(path, b"# network\n[net]\n  port = 8080   ; the listener\nhost=a\n\n[log]\nlevel=1\n")
    run_module(module, args_for(module, path, "net", "host", "b"))
    lines = read(path).split(b"\n")
    # Every other line byte for byte; the set line in any spacing.
    return len(lines) == 8 and lines[3].replace(b" ", b"") == b"host=b" and \
        lines[:3] + lines[4:] == [b"# network", b"[net]", b"  port = 8080   ; the listener", b"",
                                  b"[log]", b"level=1", b""]


def spacing_kept(module, work):
    """A file written without blanks around = stays so."""
    path = os.path.join(work, "spacing.conf")
    write(path, b"[net]\nport=1\n")
    run_module(module, args_for(module, path, "net", "port", "2"))
    return read(path) == b"[net]\nport=2\n"


def foreign_refused(module, work):
    """A file that is no configuration (a passwd line) is refused and left as it was."""
    path = os.path.join(work, "foreign.conf")
    text = b"root:x:0:0:root:/root:/bin/sh\n"
    write(path, text)
    result = run_module(module, args_for(module, path, "net", "port", "2"))
    return result.get("failed") is True and read(path) == text


def crlf_kept(module, work):
    """A CR LF file keeps CR LF on every line, the changed and the added one included."""
    path = os.path.join(work, "crlf.conf")
    write(path, b"[net]\r\nport=1\r\n")
    run_module(module, args_for(module, path, "net", "port", "2"))
    run_module(module, args_for(module, path, "net", "mtu", "1500"))
    text = read(path)
    return text.count(b"\n") == text.count(b"\r\n") == 3 and b"port" in text and b"mtu" in text


def repeated_key(module, work):
    """Sets a key that the file repeats; true when the services read the new value."""
    path = os.path.join(work, "repeated.conf")
    write(path, b"[net]\nport=1\nport=2\n")
    run_module(module, args_for(module, path, "net", "port", "3"))
    lines = [line for line in read(path).split(b"\n") if line.replace(b" ", b"").startswith(
        b"port=")]
    # The services' library takes the last of repeated keys.
    return bool(lines) and lines[-1].replace(b" ", b"") == b"port=3"


def check_mode(module, work):
    path = os.path.join(work, "check.conf")
    write(path, b"[net]\nport=1\n")
    before = os.stat(path)
    result = run_module(module, args_for(module, path, "net", "port", "2"), check=True)
    after = os.stat(path)
    return result.get("changed") is True and read(path) == b"[net]\nport=1\n" and \
        before.st_mtime_ns == after.st_mtime_ns


def diff_mode(module, work):
    path = os.path.join(work, "diff.conf")
    write(path, b"[net]\nport=1\n")
    result = run_module(module, args_for(module, path, "net", "port", "2"), diff=True)
    diff = result.get("diff")
    text = json.dumps(diff)
    return diff is not None and "port=1" in text.replace(" ", "") and \
        "port=2" in text.replace(" ", "")


def backup(module, work):
    path = os.path.join(work, "backup.conf")
    write(path, b"[net]\nport=1\n")
    result = run_module(module, args_for(module, path, "net", "port", "2", backup=True))
    made = result.get("backup_file")
    return made is not None and read(made) == b"[net]\nport=1\n"


def locking(module, work, writers=8, rounds=5):
    """Rounds of writers that set one key each at the same time; the updates lost."""
    path = os.path.join(work, "lock.conf")
    lost = 0
    for _ in range(rounds):
        write(path, b"[net]\n")
        threads = [threading.Thread(target=run_module, args=(
            module, args_for(module, path, "net", "k%d" % n, str(n)))) for n in range(writers)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        text = read(path).replace(b" ", b"")
        lost += sum(b"\nk%d=%d\n" % (n, n) not in text for n in range(writers))
    return "%d of %d lost" % (lost, writers * rounds)


def verified(module, work):
    """A value that would inject a section: true when it is refused and nothing written."""
    path = os.path.join(work, "verify.conf")
    write(path, b"[app]\nx=1\n")
    result = run_module(module, args_for(module, path, "app", "x", "1\n[admin]\npassword=x"))
    return result.get("failed") is True and read(path) == b"[app]\nx=1\n"


def speed(modules, work, runs):
    """Median milliseconds of one task (a change, then no change), interleaved runs."""
    times = {module: [] for module in modules}
    for run in range(runs):
        for module in modules:
            path = os.path.join(work, "speed.conf")
            write(path, b"# settings\n[net]\nport=1\nhost=a\n[log]\nlevel=1\n")
            start = time.perf_counter()
            run_module(module, args_for(module, path, "net", "port", str(run + 2)))
            times[module].append((time.perf_counter() - start) * 1000)
    return {module: statistics.median(samples) for module, samples in times.items()}


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--orvaconf", help="the directory of the orvaconf to use")
    parser.add_argument("--runs", type=int, default=21)
    options = parser.parse_args()
    if options.orvaconf:
        os.environ["PATH"] = os.path.abspath(options.orvaconf) + os.pathsep + os.environ["PATH"]
    if not os.path.exists(PEER):
        sys.exit("community.general's ini_file not found: install Debian's ansible package")
    modules = [OURS, PEER]
    rows = [
        ("comments and layout kept (only the set line changes)", layout_kept),
        ("the set line's spacing kept (port=1 stays unspaced)", spacing_kept),
        ("CR LF file: its line endings kept after a change and an addition", crlf_kept),
        ("repeated key: the value the services read is the one set", repeated_key),
        ("check mode: changed reported, file and mtime untouched", check_mode),
        ("diff mode: the change as a diff", diff_mode),
        ("backup: old text kept, its name returned", backup),
        ("locking: 5 rounds of 8 concurrent tasks on one file, updates lost", locking),
        ("verification before write: a value with a line feed refused", verified),
        ("a file that is no configuration (passwd lines) refused, untouched", foreign_refused),
    ]
    print("| Task | orvautils.conf.orvaconf | community.general.ini_file |")
    print("|---|---|---|")
    with tempfile.TemporaryDirectory() as work:
        for title, check in rows:
            answers = []
            for module in modules:
                here = os.path.join(work, str(len(answers)))
                os.makedirs(here, exist_ok=True)
                answer = check(module, here)
                answers.append(answer if isinstance(answer, str) else "yes" if answer else "no")
            print("| %s | %s | %s |" % (title, answers[0], answers[1]))
        medians = speed(modules, work, options.runs)
    print("| speed per task (median of %d, module run as on a host) | %.0f ms | %.0f ms |" % (
        options.runs, medians[OURS], medians[PEER]))


if __name__ == "__main__":
    main()
