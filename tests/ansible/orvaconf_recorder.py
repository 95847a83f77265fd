#!/usr/bin/python3
# SPDX-License-Identifier: MIT
# Stands in for orvaconf as the module's binary: appends its argument vector and standard input
# as one JSON line to the file $ORVACONF_RECORD, then either answers as orvaconf would with
# $ORVACONF_REPLY on standard output, $ORVACONF_ERROR on standard error and exit status
# $ORVACONF_STATUS (default 0), or, without $ORVACONF_REPLY, runs $ORVACONF_REAL with the
# same arguments and input.
import base64
import json
import os
import subprocess
import sys


def main():
    data = sys.stdin.buffer.read()
    with open(os.environ["ORVACONF_RECORD"], "a", encoding="ascii") as record:
        record.write(json.dumps({"argv": sys.argv[1:],
                                 "stdin": base64.b64encode(data).decode("ascii")}) + "\n")
    if "ORVACONF_REPLY" not in os.environ:
        real = os.environ["ORVACONF_REAL"]
        sys.exit(subprocess.run([real] + sys.argv[1:], input=data, check=False).returncode)
    sys.stdout.write(os.environ["ORVACONF_REPLY"])
    sys.stderr.write(os.environ.get("ORVACONF_ERROR", ""))
    sys.exit(int(os.environ.get("ORVACONF_STATUS", "0")))


if __name__ == "__main__":
    main()
