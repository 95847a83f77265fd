#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Paired wall-time comparison of `orvaconf get` with `git config --file` on a typical 3 KB
# service file. Usage: bench/orvaconf_vs_git.sh [ORVACONF] [ROUNDS]
# Without ORVACONF, builds a Release tree in build/orvaconf-bench and installs it into a
# prefix there, so that the program measured is the installed one with its own RUNPATH.
# The rounds alternate the order of the two commands, so that a drift in the machine's load
# falls on both; the medians are taken over the runs of all rounds.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${2:-6}
runs_per_round=300
if [ $# -ge 1 ]; then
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

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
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
} >"$conf"

a="$orvaconf get $conf ntp ntp-option-5"
b="$git config --file $conf ntp.ntp-option-5"
if [ "$($a)" != "$($b)" ]; then
  echo "the two commands disagree: '$($a)' and '$($b)'" >&2
  exit 1
fi

for round in $(seq "$rounds"); do
  if [ $((round % 2)) -eq 1 ]; then first=$a second=$b; else first=$b second=$a; fi
  # hyperfine's warnings about outliers go to the log; the medians below are robust to them.
  hyperfine -N --warmup 50 --runs "$runs_per_round" --export-json "$work/round$round.json" \
            "$first" "$second" >"$work/hyperfine.log" 2>&1 || { cat "$work/hyperfine.log" >&2; exit 1; }
done

median_ms() {
  jq -s --arg cmd "$1" \
     '[.[].results[] | select(.command == $cmd) | .times[]] | sort
      | (if length % 2 == 1 then .[length / 2 | floor] else (.[length / 2 - 1] + .[length / 2]) / 2 end) * 1000' \
     "$work"/round*.json
}
orvaconf_ms=$(median_ms "$a")
git_ms=$(median_ms "$b")
printf 'file: %d bytes, %d rounds of %d runs each\n' "$(stat -c %s "$conf")" "$rounds" "$runs_per_round"
printf 'orvaconf get:      median %.3f ms\n' "$orvaconf_ms"
printf 'git config --file: median %.3f ms\n' "$git_ms"
awk -v o="$orvaconf_ms" -v g="$git_ms" 'BEGIN {
  printf "ratio orvaconf/git: %.3f (%s)\n", o / g, o <= g ? "target met" : "target missed"
  exit o <= g ? 0 : 1 }'
