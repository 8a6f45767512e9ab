#!/usr/bin/env bash
# Installs the build into a scratch prefix with cmake --install, and packs it
# with cpack -G DEB when dpkg-deb is there; checks that each tree holds the
# programs (and no test program) in bin/, a manual page for each and the
# sample distribution, and then sets up a postoffice with each tree's own
# programs, scripted with an answers file.
#
#   installed_tree.sh <cmake> <cpack> <build folder>
set -euo pipefail
cmake=$1 cpack=$2 build=$3

for variable in $(compgen -e); do
  case $variable in KORVANI_*) unset "$variable" ;; esac
done

scratch=$(mktemp -d)
trap 'chmod -R u+w "$scratch"; rm -rf "$scratch"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

trees=()
"$cmake" --install "$build" --prefix "$scratch/prefix" >/dev/null
trees+=("$scratch/prefix")
if command -v dpkg-deb >/dev/null; then
  (cd "$build" && "$cpack" -G DEB -B "$scratch/package" >/dev/null)
  deb=$(ls "$scratch"/package/*.deb)
  dpkg-deb -x "$deb" "$scratch/deb"
  trees+=("$scratch/deb/opt/korvani")
fi

programs=$(ls "$build/bin")
round=0
for tree in "${trees[@]}"; do
  echo "== $tree"
  [ "$(ls "$tree/bin")" = "$programs" ] || fail "$tree/bin holds $(ls "$tree/bin" | tr '\n' ' '), not $programs"
  for program in $programs; do
    page=$tree/share/man/man1/$program.1
    [ -f "$page" ] || fail "no manual page for $program"
    for section in NAME SYNOPSIS DESCRIPTION QUESTIONS OPTIONS ENVIRONMENT 'EXIT STATUS' EXAMPLES; do
      grep -q "^\.SH \"\?$section\"\?\$" "$page" || fail "$program.1 has no $section section"
    done
    if command -v groff >/dev/null; then
      warnings=$(groff -man -ww -z "$page" 2>&1)
      [ -z "$warnings" ] || fail "$program.1: $warnings"
    fi
  done
  dist=$tree/share/korvani/dist
  for file in INSTALL/PODIRS.EXE INSTALL/POGEN.EXE UTIL/KVVER.EXE UTIL/KVVER.VER UTIL/MAILFLAG.EXE XGATE/EXTGATE.EXE; do
    [ -f "$dist/$file" ] || fail "the distribution lacks $file"
  done
  [ -x "$dist/INSTALL/POGEN.EXE" ] || fail "POGEN.EXE cannot be run"

  round=$((round + 1))
  server=$scratch/server-$round
  mkdir -p "$server"
  cat >"$scratch/answers" <<'ANSWERS'
continue = y
network-type = i
postoffice = branch1
network = korvnet
executables = S:\EXE
data = S:\PO
start = y
disk-zovudo =
disk-extgate =
ANSWERS
  status=0
  (cd "$server" && KORVANI_DRIVE_A=$dist KORVANI_DRIVE_S=$server \
     "$tree/bin/install" -DA --answers "$scratch/answers" </dev/null >"$scratch/out" 2>"$scratch/err") || status=$?
  [ "$status" -eq 1 ] || fail "install ended with $status: $(tail -c 300 "$scratch/out") $(cat "$scratch/err")"
  [ ! -s "$scratch/err" ] || fail "install wrote to standard error: $(cat "$scratch/err")"
  grep -q 'Local postoffice name is:      BRANCH1' "$scratch/out" || fail "no summary"
  [ -f "$server/PO/GLB/MASTER.GLB" ] || fail "no MASTER.GLB"
  [ "$(find "$server/PO" -mindepth 1 -type d | wc -l)" -eq 50 ] || fail "not the fifty directories"
  shown=$(cd "$server" && KORVANI_DRIVE_S=$server "$tree/bin/kvver" '-DS:\EXE\')
  [ "$shown" = "$(cat "$dist/UTIL/KVVER.VER")" ] || fail "kvver does not show the copied release text"
done
echo "every tree installs a postoffice"
