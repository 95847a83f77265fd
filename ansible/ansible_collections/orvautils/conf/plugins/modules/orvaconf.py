# SPDX-License-Identifier: MIT
# An Ansible module on the orvaconf tool: one call of orvaconf per task, under its lock, so
# that the tool's reload check, layout keeping and atomic save decide everything and the
# module only builds the command line and reads the answer.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
module: orvaconf
short_description: Set or remove settings of sectioned key=value files through orvaconf
description:
  - Sets or removes entries and sections of a configuration file of C([section]) headers and
    C(key=value) lines with the installed C(orvaconf) tool, which reads and saves the file
    exactly as the services that use it do.
  - Only the lines the task concerns change; comments, blank lines, order, spacing, repeated
    keys and CR LF line endings stay. Before the file is replaced, its new text is loaded back
    and must give exactly the edited settings, else nothing is written.
  - The file is replaced atomically, keeping its mode, owner and symbolic link, under
    orvaconf's lock, so concurrent edits by orvaconf or this module never lose each other's
    changes.
version_added: 1.0.0
options:
  path:
    description: The file to edit.
    type: path
    required: true
    aliases: [dest]
  section:
    description: The section, without its brackets.
    type: str
    required: true
  key:
    description:
      - The key to set (with O(value)) or remove (O(state=absent)).
      - Without O(key) and O(values), O(state=present) makes sure the section exists and
        O(state=absent) removes the section with all its lines.
    type: str
  value:
    description: The value of O(key). Stored trimmed, as it reads back.
    type: str
  values:
    description:
      - Several keys of O(section) and their values, set together, all or none, with one save.
      - Quote values that YAML would read as booleans or numbers.
    type: dict
  state:
    description: Whether the entry or section is to be there.
    type: str
    choices: [present, absent]
    default: present
  create:
    description: With O(create=false), a missing O(path) fails the task and nothing is written.
    type: bool
    default: true
  backup:
    description:
      - Keep the old text as a file next to O(path), named after it with the process id and a
        timestamp, when the task changes the file. Its name is returned as RV(backup_file).
    type: bool
    default: false
  force:
    description:
      - Edit a file that has lines which are no comment, header or entry (such as a passwd or
        hosts file); orvaconf refuses such a file otherwise. The lines are kept.
    type: bool
    default: false
  binary:
    description: The orvaconf program to run; by default the one found on the PATH.
    type: path
attributes:
  check_mode:
    support: full
    description: The edit is made and checked up to the save, which is left out.
  diff_mode:
    support: full
    description: Returns the unified diff of the change.
notes:
  - Needs orvaconf 3 or later (its C(--dry-run), C(--diff) and C(--backup) options).
  - The task reports a change exactly when the file's text changed; a task that changes
    nothing leaves the file's bytes and modification time alone.
  - Removing a key or section that is not there is no change and no failure.
author:
  - liborvautils authors
"""

EXAMPLES = r"""
- name: Listen on port 8443
  orvautils.conf.orvaconf:
    path: /etc/orva/netd.conf
    section: net
    key: port
    value: "8443"

- name: Several settings of one section, all or none
  orvautils.conf.orvaconf:
    path: /etc/orva/netd.conf
    section: ntp
    values:
      enabled: "yes"
      servers: ntp1.example.org, ntp2.example.org
    backup: true

- name: No more proxy
  orvautils.conf.orvaconf:
    path: /etc/orva/netd.conf
    section: proxy
    state: absent
"""

RETURN = r"""
backup_file:
  description: The file that holds the old text, when O(backup) made one.
  returned: changed and backup made
  type: str
  sample: /etc/orva/netd.conf.3219.2026-12-26@01:02:03~
diff:
  description: In diff mode, the unified diff of the change as C(prepared).
  returned: diff mode and changed
  type: dict
  sample: {prepared: "--- /etc/orva/netd.conf\n+++ /etc/orva/netd.conf\n@@ -1,2 +1,2 @@\n..."}
msg:
  description: What was done, or orvaconf's own message when it failed.
  returned: always
  type: str
  sample: "orvaconf: /etc/orva/netd.conf line 3 is no comment, header or entry: 'x'; nothing written"
rc:
  description: orvaconf's exit status (0 also for nothing to remove, where orvaconf exits 1).
  returned: always
  type: int
  sample: 0
"""

import os
import time

from ansible.module_utils.basic import AnsibleModule

# orvaconf's exit status when a key or section to remove is not there (the file untouched).
NOT_FOUND = 1


def edit_arguments(module):
    """The orvaconf command, its operands after FILE, and its standard input, for the task."""
    params = module.params
    section, key, values = params["section"], params["key"], params["values"]
    if params["state"] == "absent":
        if values:
            module.fail_json(msg="state=absent takes a key, not values")
        if key is None:
            return "remove-section", [section], None
        return "remove-key", [section, key], None
    if key is not None:
        if params["value"] is None:
            module.fail_json(msg="state=present with a key needs a value")
        values = {key: params["value"]}
    if not values:
        # A section with no entries: merged from a text that holds only its header; a name
        # that would not read back as that header is refused by the tool's reload check.
        if any(c in section for c in "\r\n\0"):
            module.fail_json(msg="the section name holds a line feed, carriage return or NUL")
        return "merge", ["-"], "[%s]\n" % section
    operands = []
    for name, text in values.items():
        operands += [section, str(name), "" if text is None else str(text)]
    return "set", operands, None


def main():
    module = AnsibleModule(
        argument_spec=dict(
            path=dict(type="path", required=True, aliases=["dest"]),
            section=dict(type="str", required=True),
            key=dict(type="str", no_log=False),
            value=dict(type="str"),
            values=dict(type="dict"),
            state=dict(type="str", choices=["present", "absent"], default="present"),
            create=dict(type="bool", default=True),
            backup=dict(type="bool", default=False),
            force=dict(type="bool", default=False),
            binary=dict(type="path"),
        ),
        mutually_exclusive=[["key", "values"], ["value", "values"]],
        supports_check_mode=True,
    )
    params = module.params
    path = params["path"]
    result = dict(changed=False, path=path)

    command, operands, stdin = edit_arguments(module)
    if params["state"] == "present" and not params["create"] and not os.path.lexists(path):
        module.fail_json(msg="%s does not exist, and create is false" % path, rc=1, **result)

    binary = params["binary"] or module.get_bin_path("orvaconf", required=True)
    options = ["--diff"]
    if module.check_mode:
        options.append("--dry-run")
    if params["force"]:
        options.append("--force")
    backup_file = None
    if params["backup"] and not module.check_mode:
        # Unique per run, as the file's old text is kept once per change.
        suffix = ".%d.%s~" % (os.getpid(), time.strftime("%Y-%m-%d@%H:%M:%S"))
        options.append("--backup=" + suffix)
        backup_file = path + suffix
    # Options first; "--" ends them, so that a value or name may begin with "--".
    argv = [binary, command] + options + ["--", path] + operands
    rc, out, err = module.run_command(argv, data=stdin, binary_data=True)
    if rc == NOT_FOUND and command in ("remove-key", "remove-section"):
        # Ansible takes any non-zero rc in a result for a failure; not found is none here.
        module.exit_json(msg="nothing to remove", rc=0, **result)
    result["rc"] = rc
    if rc != 0:
        module.fail_json(msg=err.strip() or "orvaconf exited with status %d" % rc, **result)

    # orvaconf prints a diff exactly when the file's text changes (or would change).
    result["changed"] = out != ""
    if result["changed"] and module._diff:
        result["diff"] = dict(prepared=out)
    if result["changed"] and backup_file is not None and os.path.lexists(backup_file):
        result["backup_file"] = backup_file
    result["msg"] = "changed" if result["changed"] else "unchanged"
    module.exit_json(**result)


if __name__ == "__main__":
    main()
