#!/usr/bin/env bash
# Builds the tools, installs a postoffice from the sample distribution into a
# fresh scratch folder of the checkout, and shows what was made.
#
#   drive A:  build/dist   the distribution "disk"
#   drive S:  scratch/     where the executables (S:\EXE) and the database
#                          (S:\PO) go
#
# On a terminal install asks its questions; otherwise it gets default answers,
# one per line.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD

bash scripts/deps.sh
cmake -S . -B build
# Only the programs and the sample distribution; the tests are built by
# scripts/test.sh.
cmake --build build -j "$(nproc)" --target programs

missing=()
for program in install podirs pogen kvver kvcheck; do
  [ -x "build/bin/$program" ] || missing+=("build/bin/$program")
done
for file in INSTALL/PODIRS.EXE INSTALL/POGEN.EXE UTIL/MAILFLAG.EXE; do
  [ -f "build/dist/$file" ] || missing+=("build/dist/$file")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Built, but an installation needs what the build has not made yet:"
  printf '  %s\n' "${missing[@]}"
  exit 1
fi

scratch=$top/scratch
if [ -e "$scratch" ]; then
  chmod -R u+w "$scratch"
  rm -rf "$scratch"
fi
mkdir -p "$scratch"

export KORVANI_DRIVE_A=$top/build/dist
export KORVANI_DRIVE_S=$scratch

status=0
cd "$scratch"
if [ -t 0 ]; then
  echo "Installing from A: (build/dist). Suggested answers: S:\\EXE for the executables,"
  echo "S:\\PO for the data files; press a key at each disk prompt."
  "$top/build/bin/install" -DA || status=$?
else
  # Continue, Novell, postoffice MAINPO, network KORVNET, the two paths, start,
  # and a key for each disk prompt (the sample distribution lies in one
  # drive, so pogen takes it for combined disks: two prompts).
  printf '%s\n' y n MAINPO KORVNET 'S:\EXE' 'S:\PO' y '' '' |
    "$top/build/bin/install" -DA || status=$?
fi
cd "$top"

printf '\n\ninstall ended with exit code %d (1 is success)\n' "$status"
echo
echo "== the tree in scratch/ (S:)"
(cd "$scratch" && find . -mindepth 1 \( -type d -printf '%P/\n' -o -printf '%P  %s bytes, mode %m\n' \) | sort)
echo
echo "== the release text, through kvver -DS:\\EXE\\"
(cd "$scratch" && "$top/build/bin/kvver" '-DS:\EXE\')
echo
echo "== the postoffice checked, through kvcheck -v S:\\PO"
check=0
(cd "$scratch" && "$top/build/bin/kvcheck" -v 'S:\PO') || check=$?
[ "$status" -eq 1 ] && [ "$check" -eq 0 ]
