#!/usr/bin/env bash
# Prints the mail reader fuzz target's speed in this tree beside the build
# before the memory file system (the target on host files): executions a
# second in libFuzzer's own loop from the seeds, the runs alternated, and
# the CPU time an execution takes on the same saved inputs, by quarter of
# their sizes. Both under AddressSanitizer and UndefinedBehaviorSanitizer
# with the coverage, as the test command runs the target. Not a test: it
# only prints figures.
#
#   bash scripts/bench-fuzz.sh [--variants] [seconds] [rounds]    (default 60 20)
#
# With --variants the loop runs once more for each setting the test
# command keeps as it is: both builds without the sanitizers, and this
# tree without the comparisons handed to libFuzzer, without its entropic
# schedule, and without both. Edges and features reached are printed beside
# each figure: a faster loop that reaches less is no gain.
#
# KORVANI_BENCH_CPU pins the runs to one processor (default 1); the
# reference commit is KORVANI_BENCH_REF (default f0a8869).
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
variants=0
if [ "${1:-}" = --variants ]; then
  variants=1
  shift
fi
seconds=${1:-60}
rounds=${2:-20}
cpu=${KORVANI_BENCH_CPU:-1}
ref=${KORVANI_BENCH_REF:-f0a8869}
jobs=$(nproc 2>/dev/null || echo 2)
bench=$top/build-bench-fuzz
mkdir -p "$bench"

configure() {  # source build [cmake options...]
  local source=$1 build=$2
  shift 2
  cmake -S "$source" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug -DKORVANI_SANITIZE=ON \
    -DKORVANI_FUZZ=ON "$@" >/dev/null
  cmake --build "$build" -j "$jobs" --target fuzz_mail_reader >/dev/null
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
loop() {  # binary corpus [libFuzzer options...]: prints "executions-a-second largest-input edges features"
  local binary=$1 corpus=$2 out done
  shift 2
  out=$(taskset -c "$cpu" "$binary" "$@" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
        -close_fd_mask=1 -print_final_stats=1 "$corpus" "$bench/seeds" 2>&1)
  done=$(echo "$out" | grep DONE | tail -n 1)
  echo "$(echo "$out" | sed -n 's/^stat::average_exec_per_sec: *//p')" \
       "$(echo "$done" | sed -n 's/.* lim: \([0-9]*\).*/\1/p')" \
       "$(echo "$done" | sed -n 's/.* cov: \([0-9]*\).*/\1/p')" \
       "$(echo "$done" | sed -n 's/.* ft: \([0-9]*\).*/\1/p')"
}

echo
echo "libFuzzer's loop, ${seconds} s from the seeds, one worker on CPU $cpu (executions a second, largest input allowed, edges and features reached):"
before_sum=0
for round in 1 2; do
  w=$(mktemp -d "$bench/w.XXXXXX")
  r=$(loop "$bench/ref/build-fuzz/test-bin/fuzz_mail_reader" "$w")
  rm -rf "$w"
  keep=$bench/corpus-$round
  rm -rf "$keep"
  mkdir -p "$keep"
  t=$(loop "$top/build-fuzz/test-bin/fuzz_mail_reader" "$keep")
  before_sum=$(( before_sum + ${r%% *} ))
  echo "$r $t" | awk -v n="$round" '{printf "  run %d: before %6d/s (inputs to %5d bytes, %4d edges, %5d features)   now %6d/s (inputs to %5d bytes, %4d edges, %5d features)   %.1f times\n", n, $1, $2, $3, $4, $5, $6, $7, $8, $5 / $1}'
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

if [ "$variants" = 1 ]; then
  echo
  echo "Building the variants ..."
  configure "$top" "$bench/plain" -DKORVANI_SANITIZE=OFF
  configure "$bench/ref" "$bench/ref/build-plain" -DKORVANI_SANITIZE=OFF
  configure "$top" "$bench/edges" -DKORVANI_FUZZ_TRACE_CMP=OFF
  before=$(( before_sum / 2 ))
  echo "libFuzzer's loop, ${seconds} s from the seeds, once each, against the build before (times: against its run without the sanitizers, else against the mean of its two runs above, ${before}/s):"
  variant() {  # label against binary [libFuzzer options...]
    local label=$1 against=$2 w v
    shift 2
    w=$(mktemp -d "$bench/w.XXXXXX")
    v=$(loop "$1" "$w" "${@:2}")
    rm -rf "$w"
    echo "$v $against" | awk -v l="$label" '{printf "  %-44s %6d/s (inputs to %5d bytes, %4d edges, %5d features)   %.1f times\n", l, $1, $2, $3, $4, $1 / $5}'
  }
  w=$(mktemp -d "$bench/w.XXXXXX")
  plain_before=$(loop "$bench/ref/build-plain/test-bin/fuzz_mail_reader" "$w")
  rm -rf "$w"
  echo "$plain_before" | awk '{printf "  %-44s %6d/s (inputs to %5d bytes, %4d edges, %5d features)\n", "before, without the sanitizers", $1, $2, $3, $4}'
  variant "now, without the sanitizers" "${plain_before%% *}" "$bench/plain/test-bin/fuzz_mail_reader"
  variant "now, without comparisons handed over" "$before" "$bench/edges/test-bin/fuzz_mail_reader"
  variant "now, without the entropic schedule" "$before" "$top/build-fuzz/test-bin/fuzz_mail_reader" -entropic=0
  variant "now, without both" "$before" "$bench/edges/test-bin/fuzz_mail_reader" -entropic=0
fi
