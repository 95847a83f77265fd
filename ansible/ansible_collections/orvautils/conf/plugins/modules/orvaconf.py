# SPDX-License-Identifier: MIT
# An Ansible module on the orvaconf tool: one edit by orvaconf per task, under its lock, so that
# the tool's grammar, reload check, layout keeping and atomic save decide everything and the
# module only builds the call, hands the values over on standard input and reads the answer.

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
  - The file is replaced atomically, keeping its mode, owner and symbolic link (the link is
    followed, and the file attributes apply to its target), under orvaconf's lock, so
    concurrent edits by orvaconf or this module never lose each other's changes.
  - Values are handed to orvaconf on its standard input, never on a command line, where any
    local user could read them.
version_added: 1.0.0
extends_documentation_fragment:
  - ansible.builtin.files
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
      - The key to set (with C(value)) or remove (C(state=absent)).
      - Without C(key) and C(settings), C(state=present) makes sure the section exists and
        C(state=absent) removes the section with all its lines.
    type: str
    aliases: [option]
  value:
    description:
      - The value of C(key), stored trimmed, as it reads back.
      - A string, or an integer (written in decimal). A boolean, a float, null, a list or a
        mapping is refused, as no one text of it is certain (YAML reads C(yes) and C(on) as
        C(True), C(1.10) as C(1.1)); quote the text to write.
    type: raw
  settings:
    description:
      - Several keys of C(section) and their values, set together, all or none, with one save.
      - Each value as for C(value).
    type: dict
    version_added: 2.0.0
  values:
    description:
      - Not taken; a task that gives it fails. A key holds one value here, so the several
        values of one option that C(values) means elsewhere have no equivalent; several keys
        and their values are given as C(settings).
    type: raw
    version_added: 2.0.0
  state:
    description: Whether the entry or section is to be there.
    type: str
    choices: [present, absent]
    default: present
  create:
    description:
      - With C(create=false), a missing C(path) fails the task and nothing is written.
      - With C(create=true), missing parent directories of C(path) are made when the file is
        written (not in check mode).
    type: bool
    default: true
  modify_inactive_option:
    description:
      - Where C(section) has no line of the key, a commented-out line of it in the section
        (such as C(;port = 80) or C(# port=80)) becomes the setting, in that line's spacing,
        instead of a new line.
      - With C(false), the commented-out line stays and a new line is added.
    type: bool
    default: true
    version_added: 2.0.0
  backup:
    description:
      - Keep the old text as a file next to C(path), named after it with the process id and a
        timestamp, when the task changes the file. Its name is returned as C(backup_file).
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
  - Needs orvaconf 1.1.0 or later.
  - The task reports a change exactly when the file's text or its attributes changed; a task
    that changes nothing leaves the file's bytes and modification time alone and creates no
    file, directory or backup. Neither does check mode.
  - A file that the task creates or replaces has the asked C(mode), C(owner) and C(group)
    before it appears under its name. A symbolic C(mode) applies to the file's mode, or, for
    a new file, to 0666 less the umask.
  - C(unsafe_writes) is accepted for the common file arguments' sake and changes nothing;
    orvaconf always replaces the file atomically, and fails where it cannot.
  - Removing a key or section that is not there is no change and no failure.
  - For a secret value, set C(no_log=true) on the task; it hides the task's arguments, result
    and diff. The value parameters are not marked secret themselves, as most values are not,
    and a masked short value such as C(1) would be masked wherever it occurs in the result.
author:
  - liborvautils authors (@liborvautils)
"""

EXAMPLES = r"""
- name: Listen on port 8443
  orvautils.conf.orvaconf:
    path: /etc/orva/netd.conf
    section: net
    key: port
    value: "8443"

- name: Several settings of one section, all or none, in a file only its owner may read
  orvautils.conf.orvaconf:
    path: /etc/orva/netd.conf
    section: ntp
    settings:
      enabled: "yes"
      servers: ntp1.example.org, ntp2.example.org
    mode: "0600"
    backup: true

- name: A password, kept out of the play's output
  orvautils.conf.orvaconf:
    path: /etc/orva/netd.conf
    section: proxy
    key: password
    value: "{{ proxy_password }}"
  no_log: true

- name: No more proxy
  orvautils.conf.orvaconf:
    path: /etc/orva/netd.conf
    section: proxy
    state: absent
"""

RETURN = r"""
backup_file:
  description: The file that holds the old text, when C(backup) made one.
  returned: changed and backup made
  type: str
  sample: /etc/orva/netd.conf.3219.2026-12-26@01:02:03~
diff:
  description:
    - In diff mode, the unified diff of the text as C(prepared), and the file attributes
      that the module changed itself as C(before) and C(after).
  returned: diff mode and changed
  type: dict
  sample: {prepared: "--- /etc/orva/netd.conf\n+++ /etc/orva/netd.conf\n@@ -1,2 +1,2 @@\n..."}
msg:
  description:
    - What was done (C(option added), C(option changed), C(option removed), C(section added),
      C(section removed), several of them separated by commas, C(file attributes changed)
      when only those changed, or C(unchanged)), or orvaconf's own message when it failed.
  returned: always
  type: str
  sample: option changed
rc:
  description: orvaconf's exit status (0 also for nothing to remove, where orvaconf exits 1).
  returned: when orvaconf ran
  type: int
  sample: 0
"""

import os
import stat
import time

from ansible.module_utils.basic import AnsibleModule

# orvaconf's exit status when a key, section or file to remove is not there (nothing written).
NOT_FOUND = 1
UNCHANGED = "unchanged"


def value_text(module, key, value):
    """The text to write for a value as the task gave it; refuses what has no one text."""
    # bool is an int in Python: it is checked first.
    if isinstance(value, bool):
        module.fail_json(msg="the value of %s is the boolean %s, which a file may spell true, yes "
                             "or on: quote the text to write" % (key, value))
    if isinstance(value, int):
        return str(value)
    if isinstance(value, str):
        return value
    if isinstance(value, float):
        # The number itself is not shown: a value may be a secret.
        module.fail_json(msg="the value of %s is a number that YAML may have read from another "
                             "text (1.10 as 1.1): quote the text to write" % key)
    kind = "null" if value is None else "a list" if isinstance(value, list) else "a mapping"
    module.fail_json(msg="the value of %s is %s; a value is a string (\"\" for an empty one)"
                         % (key, kind))


def edit_call(module):
    """The orvaconf command, its operands after FILE, and the SECTION KEY VALUE words for its
    standard input (None when it reads none), for the task."""
    params = module.params
    section, key, settings = params["section"], params["key"], params["settings"]
    if params["values"] is not None:
        module.fail_json(msg="values is not taken: give several keys and their values as "
                             "settings, a mapping of key to value (a key holds one value)")
    if params["state"] == "absent":
        if settings:
            module.fail_json(msg="state=absent takes a key, not settings")
        if params["value"] is not None:
            module.fail_json(msg="state=absent removes the key whatever its value: give no value")
        if key is None:
            return "remove-section", refuse_nul(module, [section]), None
        return "remove-key", refuse_nul(module, [section, key]), None
    if key is not None:
        if params["value"] is None:
            module.fail_json(msg="state=present with a key needs a value")
        settings = {key: params["value"]}
    if not settings:
        return "create-section", refuse_nul(module, [section]), None
    words = []
    for name, value in settings.items():
        words += [section, name, value_text(module, name, value)]
    return "set", [], refuse_nul(module, words)


def refuse_nul(module, words):
    """The words, which orvaconf takes as C strings: a NUL byte would end one early, and in
    --stdin's input shift every word after it into another place."""
    if any("\0" in word for word in words):
        module.fail_json(msg="a section, key or value holds a NUL byte, which no configuration "
                             "line can hold")
    return words


def new_file_status():
    """The status of a file that orvaconf creates: mode 0666 less the umask."""
    umask = os.umask(0)
    os.umask(umask)
    return os.stat_result((stat.S_IFREG | (0o666 & ~umask),) + (0,) * 9)


def octal_mode(module, path):
    """The asked mode as octal digits for orvaconf, or None. A symbolic mode applies to the
    current mode of the file that orvaconf replaces, or to the mode of a new one."""
    mode = module.params["mode"]
    if mode is None or isinstance(mode, int):
        return None if mode is None else "%o" % mode
    try:
        return "%o" % int(mode, 8)
    except ValueError:
        pass
    try:
        status = os.stat(path)
    except OSError:
        # No file to replace (or none that orvaconf can read, which it then reports).
        status = new_file_status()
    try:
        # AnsibleModule's own reading of a symbolic mode, as set_mode_if_different's.
        return "%o" % module._symbolic_mode_to_octal(status, mode)
    except ValueError as error:
        module.fail_json(msg="mode must be in octal or symbolic form", details=str(error))


def edit_options(module, command, path):
    """The edit options of the orvaconf call, apart from --dry-run and --backup, which depend
    on the run."""
    params = module.params
    options = ["--report", "--diff"]
    if command == "set":
        options.append("--stdin")
        if params["modify_inactive_option"]:
            options.append("--uncomment")
    if params["force"]:
        options.append("--force")
    mode = octal_mode(module, path)
    for name, text in (("--mode", mode), ("--owner", params["owner"]),
                       ("--group", params["group"])):
        if text is not None:
            options.append(name + "=" + text)
    return options


def run_edit(module, argv, stdin, edits):
    """Runs the orvaconf edit; returns its exit status, the --report effects (one per edit)
    and the --diff text. A refusal fails the task with orvaconf's message."""
    rc, out, err = module.run_command(argv, data=stdin, binary_data=True)
    if rc == NOT_FOUND and argv[1] in ("remove-key", "remove-section"):
        # Nothing to remove is no failure (Ansible takes a non-zero rc in a result for one).
        return 0, [UNCHANGED], ""
    if rc != 0:
        module.fail_json(msg=err.strip() or "orvaconf exited with status %d" % rc, rc=rc,
                         changed=False, path=module.params["path"])
    lines = out.split("\n", edits)
    effects = [line.split("\t", 1)[0] for line in lines[:edits]]
    return rc, effects, lines[edits] if len(lines) > edits else ""


def make_directory(module, directory):
    """Makes the missing directories of a file that is about to be created, as mkdir -p."""
    try:
        os.makedirs(directory)
    except OSError as error:
        module.fail_json(msg="cannot make %s: %s" % (directory, error.strerror), changed=False,
                         path=module.params["path"])


def summary(effects):
    """The message for the effects: each kind of change once, in order, or unchanged."""
    done = []
    for effect in effects:
        if effect != UNCHANGED and effect not in done:
            done.append(effect)
    return ", ".join(done) or UNCHANGED


def set_file_attributes(module, path, changed, diff):
    """Gives the file (a link's target, which orvaconf edits) the asked owner, group, mode,
    SELinux context and attributes where it does not have them yet; in check mode only says
    whether it would. A file that is not there is left alone."""
    target = os.path.realpath(path)
    if not os.path.exists(target):
        return changed
    file_args = module.load_file_common_arguments(module.params, path=target)
    return module.set_fs_attributes_if_different(file_args, changed, diff)


def main():
    module = AnsibleModule(
        argument_spec=dict(
            path=dict(type="path", required=True, aliases=["dest"]),
            section=dict(type="str", required=True),
            key=dict(type="str", aliases=["option"], no_log=False),
            value=dict(type="raw"),
            settings=dict(type="dict"),
            values=dict(type="raw"),
            state=dict(type="str", choices=["present", "absent"], default="present"),
            create=dict(type="bool", default=True),
            modify_inactive_option=dict(type="bool", default=True),
            backup=dict(type="bool", default=False),
            force=dict(type="bool", default=False),
            binary=dict(type="path"),
        ),
        mutually_exclusive=[["key", "settings"], ["value", "settings"]],
        required_by={"value": "key"},
        add_file_common_args=True,
        supports_check_mode=True,
    )
    params = module.params
    path = params["path"]

    command, operands, words = edit_call(module)
    # --stdin's input: each word ended by a NUL byte.
    stdin = None if words is None else "".join(word + "\0" for word in words)
    edits = 1 if words is None else len(words) // 3
    present = params["state"] == "present"
    if present and not params["create"] and not os.path.lexists(path):
        module.fail_json(msg="%s does not exist, and create is false" % path, rc=1,
                         changed=False, path=path)

    binary = params["binary"] or module.get_bin_path("orvaconf", required=True)
    options = edit_options(module, command, path)
    # Options first; "--" ends them, so that a name may begin with "--".
    operands = ["--", path] + operands
    directory = os.path.dirname(path)
    if module.check_mode:
        options.append("--dry-run")
    elif present and directory and not os.path.isdir(directory):
        # Made only for a file that will be written: the edit is tried first.
        run_edit(module, [binary, command] + options + ["--dry-run"] + operands, stdin, edits)
        make_directory(module, directory)
    backup_file = None
    if params["backup"] and not module.check_mode:
        # Unique per run, as the file's old text is kept once per change: the process id and
        # the local time turn /etc/app.conf into /etc/app.conf.4242.2026-12-26@06:20:00~.
        suffix = ".%d.%s~" % (os.getpid(), time.strftime("%Y-%m-%d@%H:%M:%S"))
        options.append("--backup=" + suffix)
        backup_file = path + suffix
    rc, effects, text_diff = run_edit(module, [binary, command] + options + operands, stdin,
                                      edits)

    result = dict(path=path, rc=rc, msg=summary(effects))
    diff = dict(prepared=text_diff) if text_diff else {}
    changed = set_file_attributes(module, path, result["msg"] != UNCHANGED, diff)
    if changed and result["msg"] == UNCHANGED:
        result["msg"] = "file attributes changed"
    if diff and module._diff:
        result["diff"] = diff
    if backup_file is not None and os.path.lexists(backup_file):
        result["backup_file"] = backup_file
    module.exit_json(changed=changed, **result)


if __name__ == "__main__":
    main()
