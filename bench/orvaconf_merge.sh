#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The time of `orvaconf merge` of N new keys into a section of N keys (default 20000), as a
# ratio to one `set` on the same file, which loads it, changes one value and saves it
# (target: merge at most 3x). Medians of ROUNDS paired runs that alternate their order, each
# on a fresh copy of the file.
# Usage: bench/orvaconf_merge.sh ORVACONF [N] [ROUNDS]
set -euo pipefail

orvaconf=$1
keys=${2:-20000}
rounds=${3:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

{ echo "[big]"; for ((i = 0; i < keys; ++i)); do echo "key$i = value $i"; done; } >"$work/base.conf"
{ echo "[big]"; for ((i = 0; i < keys; ++i)); do echo "new$i=merged $i"; done; } >"$work/other.conf"

# Seconds of wall time of one run of "$@" on a fresh copy of the file.
timed() {
  cp "$work/base.conf" "$work/f.conf"
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}

merges=()
sets=()
for ((round = 0; round < rounds; ++round)); do
  if ((round % 2 == 0)); then
    merges+=("$(timed "$orvaconf" merge "$work/f.conf" "$work/other.conf")")
    sets+=("$(timed "$orvaconf" set "$work/f.conf" big key1 changed)")
  else
    sets+=("$(timed "$orvaconf" set "$work/f.conf" big key1 changed)")
    merges+=("$(timed "$orvaconf" merge "$work/f.conf" "$work/other.conf")")
  fi
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
merge=$(median "${merges[@]}")
set=$(median "${sets[@]}")
printf 'merge of %d keys into %d: %.4f s; load, set and save: %.4f s; ratio %.2f\n' \
  "$keys" "$keys" "$merge" "$set" "$(echo "$merge / $set" | bc -l)"
