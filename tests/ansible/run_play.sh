#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs orvaconf_play.yml with the repository's collection and the built orvaconf, against files
# in a temporary directory of its own. Exit 77 (skipped) when ansible-playbook is missing or the
# orvaconf given has no --dry-run and --diff yet.
#
# usage: run_play.sh ORVACONF_DIR COLLECTIONS_DIR
set -euo pipefail
orvaconf_dir=$1 collections=$2
here=$(cd "$(dirname "$0")" && pwd)

if ! command -v ansible-playbook >/dev/null; then
  echo "skipped: ansible-playbook not found (install ansible-core)"
  exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/orvaconf-play.XXXXXX")
trap 'rm -rf "$work"' EXIT
status=0
"$orvaconf_dir/orvaconf" set "$work/probe.conf" a b c --dry-run --diff >/dev/null 2>&1 || status=$?
if [ "$status" -eq 64 ]; then
  echo "skipped: $orvaconf_dir/orvaconf has no --dry-run and --diff"
  exit 77
fi
rm -f "$work/probe.conf"

# Ansible's own state stays in the temporary directory too.
mkdir "$work/ansible" "$work/files"
: >"$work/ansible/ansible.cfg"
export ANSIBLE_CONFIG=$work/ansible/ansible.cfg ANSIBLE_HOME=$work/ansible
export ANSIBLE_LOCAL_TEMP=$work/ansible/tmp ANSIBLE_REMOTE_TEMP=$work/ansible/tmp
export ANSIBLE_COLLECTIONS_PATH=$collections ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0
export ANSIBLE_PYTHON_INTERPRETER=auto_silent ANSIBLE_DEPRECATION_WARNINGS=0
export PATH=$orvaconf_dir:$PATH
ansible-playbook -i localhost, "$here/orvaconf_play.yml" -e "work=$work/files"
