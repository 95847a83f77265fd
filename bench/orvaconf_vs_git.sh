#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Paired wall-time comparisons of orvaconf with `git config --file` on a typical 3 KB service
# file: `get` against git reading a key (target: median ratio at most 0.6), `set` against git
# setting one (at most 0.75; git does not fsync the file it writes, our save does), the
# layout-keeping `set` against `set --canonical` (at most 1.0), and `set` on a 30-line file
# against git (at most 0.45 on a tmpfs; on a disk the fsyncs weigh in, so report only), and
# beside it the start of orvaconf alone (--version) against the same git command: the floor.
# Usage: bench/orvaconf_vs_git.sh [ORVACONF] [ROUNDS] [DIR]   (needs hyperfine, jq and git)
# DIR holds the files (default: under build/, on the disk); /dev/shm measures on a tmpfs.
# Without ORVACONF, builds a Release tree in build/orvaconf-bench and installs it into a
# prefix there, so that the program measured is the installed one.
# The rounds alternate the order of the two commands, so that a drift in the machine's load
# falls on both; the medians are taken over the runs of all rounds. Every timed `set` starts
# from a fresh copy of the file (an untimed --prepare step), so that each one writes.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${2:-6}
runs_per_round=200
if [ -n "${1:-}" ]; then
  orvaconf=$1
else
  tree=build/orvaconf-bench
  cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVAUTILS_BUILD_TESTS=OFF \
        -DCMAKE_INSTALL_PREFIX="$PWD/$tree/prefix" >/dev/null
  cmake --build "$tree" -j6 >/dev/null
  cmake --install "$tree" >/dev/null
  orvaconf=$PWD/$tree/prefix/bin/orvaconf
fi
git=$(command -v git)

# By default on the disk, not in a tmpfs: the saves' fsync is part of what is measured.
work=$(mktemp -d "${3:-$PWD/build}/orvaconf-vs-git.XXXXXX")
trap 'rm -rf "$work"' EXIT
base=$work/base.conf
conf=$work/netd.conf
# Ten sections of nine entries with comments and blanks, about 3 KB. Keys use '-', not '_',
# so that git accepts them.
{
  echo "# netd: network daemon settings"
  for section in general network interfaces dns ntp logging storage security cluster updates; do
    printf '\n# %s\n[%s]\n' "$section" "$section"
    for i in 1 2 3 4 5 6 7 8 9; do
      printf '%s-option-%d = value-%05d-%s\n' "$section" "$i" "$((i * 7919 % 100000))" "abcdefgh"
    done
  done
} >"$base"
cp "$base" "$conf"
reset="cp $base $conf"
# Three sections of nine entries: 30 lines.
small_base=$work/small-base.conf
small=$work/small.conf
{
  echo "# small service"
  for section in general network logging; do
    printf '[%s]\n' "$section"
    for i in 1 2 3 4 5 6 7 8 9; do printf '%s-option-%d = value-%d\n' "$section" "$i" "$i"; done
  done
} >"$small_base"
cp "$small_base" "$small"

expect_same() {
  if [ "$1" != "$2" ]; then
    echo "the two commands disagree: '$1' and '$2'" >&2
    exit 1
  fi
}
expect_same "$($orvaconf get "$conf" ntp ntp-option-5)" "$($git config --file "$conf" ntp.ntp-option-5)"
$orvaconf set "$conf" ntp ntp-option-5 changed
expect_same "$($git config --file "$conf" ntp.ntp-option-5)" changed
cp "$base" "$conf"
$git config --file "$conf" ntp.ntp-option-5 changed
expect_same "$($orvaconf get "$conf" ntp ntp-option-5)" changed

median_ms() {
  jq -s --arg cmd "$1" \
     '[.[].results[] | select(.command == $cmd) | .times[]] | sort
      | (if length % 2 == 1 then .[length / 2 | floor] else (.[length / 2 - 1] + .[length / 2]) / 2 end) * 1000' \
     "$work"/"$2"-round*.json
}

# compare NAME TARGET A B [PREPARE]: A's median over B's, against the target ratio.
failed=0
compare() {
  local name=$1 target=$2 a=$3 b=$4 prepare=${5:-}
  local round first second
  for round in $(seq "$rounds"); do
    if [ $((round % 2)) -eq 1 ]; then first=$a second=$b; else first=$b second=$a; fi
    local options=(-N --warmup 20 --runs "$runs_per_round" --export-json "$work/$name-round$round.json")
    [ -n "$prepare" ] && options+=(--prepare "$prepare")
    # hyperfine's warnings about outliers go to the log; the medians below are robust to them.
    hyperfine "${options[@]}" "$first" "$second" >"$work/hyperfine.log" 2>&1 ||
      { cat "$work/hyperfine.log" >&2; exit 1; }
  done
  local a_ms b_ms
  a_ms=$(median_ms "$a" "$name")
  b_ms=$(median_ms "$b" "$name")
  # A target of "-" only reports the ratio.
  awk -v n="$name" -v a="$a_ms" -v b="$b_ms" -v t="$target" 'BEGIN {
    printf "%-28s %.3f ms vs %.3f ms: ratio %.3f", n, a, b, a / b
    if (t == "-") { print ""; exit 0 }
    printf " (target %.2f, %s)\n", t, a / b <= t ? "met" : "missed"
    exit a / b <= t ? 0 : 1 }' || failed=1
}

printf 'file: %d bytes, %d rounds of %d runs each\n' "$(stat -c %s "$base")" "$rounds" "$runs_per_round"
compare get-vs-git 0.6 "$orvaconf get $conf ntp ntp-option-5" "$git config --file $conf ntp.ntp-option-5"
compare set-vs-git 0.75 "$orvaconf set $conf ntp ntp-option-5 changed" \
  "$git config --file $conf ntp.ntp-option-5 changed" "$reset"
compare layout-vs-canonical-set 1.0 "$orvaconf set $conf ntp ntp-option-5 changed" \
  "$orvaconf set --canonical $conf ntp ntp-option-5 changed" "$reset"
# What no orvaconf command can go below: starting the program and printing its version, against
# the same git command.
compare start-vs-git-set-30-lines - "$orvaconf --version" \
  "$git config --file $small network.network-option-5 changed" "cp $small_base $small"
compare set-30-lines-vs-git 0.45 "$orvaconf set $small network network-option-5 changed" \
  "$git config --file $small network.network-option-5 changed" "cp $small_base $small"
exit "$failed"
