#!/usr/bin/env bash
# Prints the mail reader fuzz target's speed in this tree beside the build
# before the memory file system (the target on host files): executions a
# second in libFuzzer's own loop from the seeds, the runs alternated, and
# the CPU time an execution takes on the same saved inputs, by quarter of
# their sizes. Both under AddressSanitizer and UndefinedBehaviorSanitizer
# with the coverage, as the test command runs the target. Not a test: it
# only prints figures.
#
#   bash scripts/bench-fuzz.sh [seconds] [rounds]    (default 60 20)
#
# KORVANI_BENCH_CPU pins the runs to one processor (default 1); the
# reference commit is KORVANI_BENCH_REF (default f0a8869).
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
seconds=${1:-60}
rounds=${2:-20}
cpu=${KORVANI_BENCH_CPU:-1}
ref=${KORVANI_BENCH_REF:-f0a8869}
jobs=$(nproc 2>/dev/null || echo 2)
bench=$top/build-bench-fuzz
mkdir -p "$bench"

configure() {  # source build
  cmake -S "$1" -B "$2" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug -DKORVANI_SANITIZE=ON \
    -DKORVANI_FUZZ=ON >/dev/null
  cmake --build "$2" -j "$jobs" --target fuzz_mail_reader >/dev/null
}

# The target's link line with this tree's replay driver in place of
# libFuzzer's main.
replay_of() {  # build out
  local no_main
  no_main=$(clang++ -print-file-name=libclang_rt.fuzzer_no_main-x86_64.a)
  clang++ -g -O2 -fsanitize=address,undefined -c "$top/tests/fuzz/replay_main.cpp" -o "$2.o"
  (cd "$1/tests/fuzz" &&
   eval "$(sed -e "s| -fsanitize=fuzzer | -fsanitize=fuzzer-no-link $2.o $no_main |" \
               -e "s| -o [^ ]*| -o $2|" CMakeFiles/fuzz_mail_reader.dir/link.txt)")
  rm -f "$2.o"
}

echo "building this tree and $ref ..."
configure "$top" "$top/build-fuzz"
cmake --build "$top/build-fuzz" -j "$jobs" --target fuzz_mail_seeds >/dev/null
if [ ! -d "$bench/ref" ]; then
  git worktree add --detach "$bench/ref" "$ref" >/dev/null
fi
configure "$bench/ref" "$bench/ref/build-fuzz"
replay_of "$top/build-fuzz" "$bench/replay-this"
replay_of "$bench/ref/build-fuzz" "$bench/replay-ref"

rm -rf "$bench/seeds" "$bench/corpus"
mkdir -p "$bench/seeds" "$bench/corpus"
"$top/build-fuzz/test-bin/fuzz_mail_seeds" "$bench/seeds" "$bench/corpus" >/dev/null

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
loop() {  # binary corpus: prints "executions-a-second largest-input"
  local out
  out=$(taskset -c "$cpu" "$1" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
        -close_fd_mask=1 -print_final_stats=1 "$2" "$bench/seeds" 2>&1)
  echo "$(echo "$out" | sed -n 's/^stat::average_exec_per_sec: *//p') $(echo "$out" | sed -n 's/.*DONE.* lim: \([0-9]*\).*/\1/p')"
}

echo
echo "libFuzzer's loop, ${seconds} s from the seeds, one worker on CPU $cpu (executions a second, largest input allowed):"
for round in 1 2; do
  w=$(mktemp -d "$bench/w.XXXXXX")
  r=$(loop "$bench/ref/build-fuzz/test-bin/fuzz_mail_reader" "$w")
  rm -rf "$w"
  keep=$bench/corpus-$round
  rm -rf "$keep"
  mkdir -p "$keep"
  t=$(loop "$top/build-fuzz/test-bin/fuzz_mail_reader" "$keep")
  echo "$r $t" | awk -v n="$round" '{printf "  run %d: before %6d/s (inputs to %5d bytes)   now %6d/s (inputs to %5d bytes)   %.1f times\n", n, $1, $2, $3, $4, $3 / $1}'
done

echo
echo "The same inputs (the corpus of run 1 now) through both builds, $rounds rounds, CPU time an execution:"
for q in 0 1 2 3; do
  a=$(taskset -c "$cpu" "$bench/replay-ref" "$bench/corpus-1" $(( rounds / 10 > 0 ? rounds / 10 : 1 )) "$q" 2>&1 | sed -n 's/.*rounds: \([0-9.]*\) us.*/\1/p')
  b=$(taskset -c "$cpu" "$bench/replay-this" "$bench/corpus-1" "$rounds" "$q" 2>&1)
  size=$(echo "$b" | sed -n 's/.* inputs of \([0-9]*\) bytes.*/\1/p')
  us=$(echo "$b" | sed -n 's/.*rounds: \([0-9.]*\) us.*/\1/p')
  echo "$a $us $size $q" | awk '{printf "  quarter %d (%5d bytes on average): before %8.1f us   now %7.1f us   %.1f times\n", $4, $3, $1, $2, $1 / $2}'
done
