#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs plays with the repository's collection, each against files in a temporary directory of
# its own (the play's variable work). With --orvaconf, the orvaconf in DIR is first on the PATH;
# exit 77 (skipped) when ansible-playbook is missing or that orvaconf's set lacks an option that
# the module passes (it needs orvaconf 1.1.0).
#
# usage: run_play.sh COLLECTIONS_DIR [--orvaconf DIR] PLAY...
set -euo pipefail
collections=$1
shift
here=$(cd "$(dirname "$0")" && pwd)

if ! command -v ansible-playbook >/dev/null; then
  echo "skipped: ansible-playbook not found (install ansible-core)"
  exit 77
fi
if [ "$1" = --orvaconf ]; then
  options=$("$2/orvaconf" --list-options set)
  for option in --stdin --report --uncomment --mode=; do
    if ! grep -qx -- "$option" <<<"$options"; then
      echo "skipped: $2/orvaconf set has no $option (the module needs orvaconf 1.1.0)"
      exit 77
    fi
  done
  export PATH=$2:$PATH
  shift 2
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/orvaconf-play.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Ansible's own state stays in the temporary directory too.
mkdir "$work/ansible"
: >"$work/ansible/ansible.cfg"
export ANSIBLE_CONFIG=$work/ansible/ansible.cfg ANSIBLE_HOME=$work/ansible
export ANSIBLE_LOCAL_TEMP=$work/ansible/tmp ANSIBLE_REMOTE_TEMP=$work/ansible/tmp
export ANSIBLE_ASYNC_DIR=$work/ansible/async
export ANSIBLE_COLLECTIONS_PATH=$collections ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0
export ANSIBLE_PYTHON_INTERPRETER=auto_silent ANSIBLE_DEPRECATION_WARNINGS=0
for play; do
  mkdir "$work/${play%.yml}"
  ansible-playbook -i localhost, "$here/$play" -e "work=$work/${play%.yml}"
done
