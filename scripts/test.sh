#!/usr/bin/env bash
# Builds and runs every test: once in a plain build, once with AddressSanitizer
# and UndefinedBehaviorSanitizer (any finding fails the run), and the fuzz
# targets for a bounded time under the sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)

echo "== plain build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
(cd build && ctest --output-on-failure -j "$jobs")

echo "== sanitizer build"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DKORVANI_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$jobs"
# The crash and fault sweeps take every 4th point here; the plain pass takes them all.
(cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  KORVANI_SWEEP_STEP="${KORVANI_SWEEP_STEP:-4}" ctest --output-on-failure -j "$jobs")

if [ -f tests/fuzz/CMakeLists.txt ]; then
  echo "== fuzz targets"
  cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
    -DKORVANI_SANITIZE=ON -DKORVANI_FUZZ=ON >/dev/null
  cmake --build build-fuzz -j "$jobs" --target fuzz_targets
  # The targets run side by side, each for a bounded time.
  (cd build-fuzz && ctest --output-on-failure -L fuzz -j "$jobs")
fi
