#!/usr/bin/env bash
# Measures update converting a generated version 1.0 postoffice against
# `cp -a` of the same tree, in alternating rounds of one run, and prints the
# medians, their ratio, letters per second and update's peak memory (of the
# update process itself, from /usr/bin/time). Run by hand; not a test.
#
#   scripts/bench-update.sh [--users N] [--letters N] [--groups N]
#                           [--members N] [--rounds R] [--cores LIST]
#                           [--scale letters|users|groups] [--bin DIR]
#                           [--order name|reverse]
#
# Defaults: 1,000 users, 100,000 letters (5% with an attachment of 1 to
# 64 KiB), 20 groups of 5 members, 3 rounds. --cores pins both commands to the
# same host cores (taskset list, e.g. 0-3). --order reverse puts the users
# in the account files in the opposite order of their names (the order the
# new alias file is sorted in); the default is name order. --scale runs the
# two sizes of one growth question and prints how many times longer the larger one took:
#   letters  10,000 and 100,000 letters, 1,000 users
#   users    1,000 and 10,000 users, one letter each
#   groups   500 and 8,000 groups, 1,000 users, 1,000 letters
# Uses update of build/bin and the generator of build/test-bin (run cmake
# --build build first), or those of --bin DIR, for comparing two builds.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD

users=1000 letters=100000 groups=20 members=5 rounds=3 cores="" scale="" order=name bin=$top/build/bin
while [ $# -gt 0 ]; do
  case "$1" in
    --users) users=$2; shift 2 ;;
    --letters) letters=$2; shift 2 ;;
    --groups) groups=$2; shift 2 ;;
    --members) members=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --cores) cores=$2; shift 2 ;;
    --scale) scale=$2; shift 2 ;;
    --order) order=$2; shift 2 ;;
    --bin) bin=$(cd "$2" && pwd); shift 2 ;;
    -h|--help) sed -n '2,/^set -euo/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;;
    *) echo "unknown option $1; see $0 --help" >&2; exit 2 ;;
  esac
done

case "$order" in
  name|reverse) ;;
  *) echo "--order takes name or reverse" >&2; exit 2 ;;
esac

# The generator is built with the tests; a --bin folder may hold its own.
gen=$bin/update_bench_gen
[ -x "$gen" ] || gen=$top/build/test-bin/update_bench_gen
for program in "$bin/update" "$gen"; do
  [ -x "$program" ] || { echo "$program is missing: build first" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (package time)" >&2; exit 1; }

pin=()
[ -n "$cores" ] && pin=(taskset -c "$cores")

work=$(mktemp -d "${TMPDIR:-/tmp}/bench-update.XXXXXX")
trap 'rm -rf "$work"' EXIT

now() { date +%s%N; }

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

# measure USERS LETTERS GROUPS: prints one line of figures and leaves the
# median of update's times (ns) in $update_median.
measure() {
  local u=$1 l=$2 g=$3
  local src=$work/src
  rm -rf "$src" && mkdir -p "$src/PO" "$src/EXE"
  "$gen" "$src/PO" --users "$u" --letters "$l" --groups "$g" --members "$members" \
    --order "$order" --answers "$work/answers" >/dev/null 2>&1
  local size
  size=$(du -sh "$src/PO" | cut -f1)
  : >"$work/t_cp"; : >"$work/t_up"; : >"$work/mem"
  for ((r = 1; r <= rounds; r++)); do
    # Alternate which goes first, so that neither always finds the caches
    # the other left.
    for which in $( ((r % 2)) && echo "cp up" || echo "up cp"); do
      rm -rf "$work/copy" "$work/vol"
      if [ "$which" = cp ]; then
        local t0; t0=$(now)
        "${pin[@]}" cp -a "$src/PO" "$work/copy"
        echo $(($(now) - t0)) >>"$work/t_cp"
      else
        cp -a "$src" "$work/vol"
        # The copy is written back before the clock starts: a postoffice
        # being upgraded has long been on its disk, and update's syncs would
        # otherwise pay for writing the version 1.0 files of this set-up.
        sync
        local t0 rc=0; t0=$(now)
        (cd "$work/vol/PO" && env KORVANI_DRIVE_F="$work/vol" KORVANI_DRIVE_A="$top/build/dist" \
          KORVANI_V1_MASK=0x5A KORVANI_DATE_FORMAT=0 KORVANI_DATE_SEP=/ \
          "${pin[@]}" /usr/bin/time -f %M -o "$work/mem1" "$bin/update" -DA \
          <"$work/answers" >"$work/out" 2>"$work/err") || rc=$?
        echo $(($(now) - t0)) >>"$work/t_up"
        if [ "$rc" -ne 10 ]; then
          echo "update ended with $rc (not 10); its last lines:" >&2
          tail -c 2000 "$work/out" >&2
          exit 1
        fi
        tail -n 1 "$work/mem1" >>"$work/mem"
      fi
    done
  done
  local cp_ns up_ns mem
  cp_ns=$(median <"$work/t_cp")
  up_ns=$(median <"$work/t_up")
  mem=$(sort -n "$work/mem" | tail -n 1)
  update_median=$up_ns
  awk -v u="$u" -v l="$l" -v g="$g" -v size="$size" -v cp="$cp_ns" -v up="$up_ns" -v mem="$mem" -v r="$rounds" -v order="$order" 'BEGIN {
    printf "%d users (%s order), %d letters, %d groups (%s), %d rounds\n", u, order, l, g, size, r
    printf "  update  median %8.3f s   cp -a  median %8.3f s   ratio %6.2f\n", up / 1e9, cp / 1e9, up / cp
    printf "  %.0f letters/s   update peak memory %.1f MiB\n", (up > 0 ? l / (up / 1e9) : 0), mem / 1024
  }'
}

case "$scale" in
  "") measure "$users" "$letters" "$groups" ;;
  letters) measure 1000 10000 "$groups"; a=$update_median
           measure 1000 100000 "$groups"; b=$update_median
           awk -v a="$a" -v b="$b" 'BEGIN { printf "10,000 -> 100,000 letters: %.2f times the time\n", b / a }' ;;
  users) measure 1000 1000 "$groups"; a=$update_median
         measure 10000 10000 "$groups"; b=$update_median
         awk -v a="$a" -v b="$b" 'BEGIN { printf "1,000 -> 10,000 users: %.2f times the time\n", b / a }' ;;
  groups) measure 1000 1000 500; a=$update_median
          measure 1000 1000 8000; b=$update_median
          awk -v a="$a" -v b="$b" 'BEGIN { printf "500 -> 8,000 groups: %.2f times the time\n", b / a }' ;;
  *) echo "--scale takes letters, users or groups" >&2; exit 2 ;;
esac
