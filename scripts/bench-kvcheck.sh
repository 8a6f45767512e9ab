#!/usr/bin/env bash
# Prints how long kvcheck takes over a postoffice beside how long `cp -a` of
# the same tree takes, and kvcheck's peak memory, for two sizes of postoffice
# so that memory can be seen not to grow with the letters. Not a test: it
# only prints figures.
#
#   bash scripts/bench-kvcheck.sh [users] [letters]    (default 1000 100000)
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
users=${1:-1000}
letters=${2:-100000}

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j 6 --target kvcheck pogen podirs make_postoffice distribution >/dev/null
maker=$(find build/tests -name make_postoffice -type f -perm -u+x | head -1)

work=$(mktemp -d "${TMPDIR:-/tmp}/kvbench.XXXXXX")
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT

# Seconds of wall-clock time of a command, and its peak resident memory in kB.
measure() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  echo "$start $end" | awk '{printf "%.2f", $2 - $1}'
}
peak_kb() {
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1
  else
    echo "?"
  fi
}

make_po() {  # directory users letters
  local f=$1
  mkdir -p "$f/EXE"
  (cd "$f" && KORVANI_DRIVE_F=$f "$top/build/bin/podirs" 'F:\EXE' 'F:\PO' >/dev/null) || true
  (cd "$f" && printf '\n\n' | KORVANI_DRIVE_F=$f KORVANI_DRIVE_A=$top/build/dist \
     "$top/build/bin/pogen" 'F:\EXE' 'F:\PO' n NET PO A: >/dev/null) || true
  (cd "$f/PO" && "$top/$maker" "$2" "$3")
}

small=$((letters / 10))
echo "making a postoffice of $users users and $small letters, and one of $users users and $letters letters"
make_po "$work/small" "$users" "$small"
make_po "$work/big" "$users" "$letters"
sync

for size in small big; do
  po=$work/$size/PO
  count=$(find "$po" -type f | wc -l)
  bytes=$(du -sk "$po" | cut -f1)
  # Warm the cache once so that both commands read from memory alike.
  cat $(find "$po" -type f) >/dev/null 2>&1 || find "$po" -type f -exec cat {} + >/dev/null
  cp_time=$(measure cp -a "$po" "$work/$size-copy")
  rm -rf "$work/$size-copy"
  check_time=$(measure "$top/build/bin/kvcheck" "C:$po")
  status=0
  "$top/build/bin/kvcheck" "C:$po" >/dev/null || status=$?
  peak=$(peak_kb "$top/build/bin/kvcheck" "C:$po")
  echo "$size: $count files, $bytes kB; cp -a ${cp_time}s; kvcheck ${check_time}s (exit $status), peak memory ${peak} kB"
done
