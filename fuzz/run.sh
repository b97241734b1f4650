#!/bin/sh
# Runs the libFuzzer targets, one after another, each for a given time.
#
#   fuzz/run.sh [--ci] [--time SECONDS] [--build DIR] [--merge] [TARGET...]
#
#   --time SECONDS  how long each target runs (default 300; 45 with --ci)
#   --build DIR     a build folder made with the fuzz preset (default: build/fuzz, which is
#                   configured and built first with that preset)
#   --ci            the bounded run for continuous integration: 45 seconds per target,
#                   the build made first, a summary at the end
#   --merge         afterwards, add the inputs that found new code to fuzz/corpus/TARGET
#                   (minimised with libFuzzer's merge)
#   TARGET          zip, inflate, decrypt, ... (default: every fuzz/fuzz_*.cpp)
#
# Each target starts from its committed corpus (fuzz/corpus/TARGET; the zip target also from
# the small archives of tests/data/fixtures) and writes what it finds into a scratch folder,
# so the committed corpora change only with --merge. A crash, a leak, a hang (an input that
# runs past 25 seconds) or an input that needs more than 2 GiB leaves its input in
# BUILD/fuzz-findings/ and makes the script exit with status 1: replay it with
# BUILD/fuzz/TARGET_replay FILE, and keep it as a regression input in fuzz/regressions/TARGET/.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)

seconds=""
build=""
ci=0
merge=0
targets=""
while [ $# -gt 0 ]; do
  case "$1" in
    --time) seconds="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    --ci) ci=1; shift ;;
    --merge) merge=1; shift ;;
    -h|--help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;;
    -*) echo "fuzz/run.sh: unknown option $1" >&2; exit 2 ;;
    *) targets="$targets $1"; shift ;;
  esac
done
[ -n "$seconds" ] || { [ "$ci" -eq 1 ] && seconds=45 || seconds=300; }
if [ -z "$build" ]; then
  build="$root/build/fuzz"
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j2
fi
if [ -z "$targets" ]; then
  for src in fuzz/fuzz_*.cpp; do
    name=$(basename "$src" .cpp)
    targets="$targets ${name#fuzz_}"
  done
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/korv-fuzz-XXXXXX")
trap 'rm -rf "$scratch"' EXIT INT TERM
findings="$build/fuzz-findings"
status=0
summary=""
start=$(date +%s)

for name in $targets; do
  fuzzer="$build/fuzz/fuzz_$name"
  if [ ! -x "$fuzzer" ]; then
    echo "fuzz/run.sh: $fuzzer is missing (build with the fuzz preset)" >&2
    exit 2
  fi
  work="$scratch/$name"
  mkdir -p "$work/new" "$work/seeds" "$work/tmp" "$findings"
  set -- "$work/new" "fuzz/corpus/$name"
  [ -d "fuzz/regressions/$name" ] && set -- "$@" "fuzz/regressions/$name"
  options="-max_total_time=$seconds -timeout=25 -rss_limit_mb=2048 -print_final_stats=1"
  options="$options -artifact_prefix=$findings/$name-"
  if [ "$name" = zip ]; then
    # Real archives of other tools as further seeds; the big ones would only slow it down.
    find tests/data/fixtures -maxdepth 1 -type f -size -16k ! -name '*.tsv' ! -name '*.md' \
      -exec ln -s "$root/{}" "$work/seeds/" \;
    set -- "$@" "$work/seeds"
    options="$options -dict=fuzz/zip.dict -max_len=16384"
  fi
  echo "== fuzz_$name: $seconds s"
  # The targets make their folders below TMPDIR; a private one goes with the run.
  # shellcheck disable=SC2086
  if ! TMPDIR="$work/tmp" "$fuzzer" $options "$@" >"$work/log" 2>&1; then
    status=1
    grep -E "ERROR|SUMMARY|Test unit written|deadly signal" "$work/log" >&2 || tail -20 "$work/log" >&2
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1)
  took=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$work/log" | tail -1)
  kept=$(find "fuzz/corpus/$name" "$work/new" -type f ! -name '*.md' | wc -l)
  line="fuzz_$name: ${runs:-?} executions in ${took:-$seconds} s, corpus $kept inputs ($(find "$work/new" -type f | wc -l) new)"
  echo "$line"
  summary="$summary
$line"
  if [ "$merge" -eq 1 ]; then
    TMPDIR="$work/tmp" "$fuzzer" -merge=1 "fuzz/corpus/$name" "$work/new" >"$work/merge.log" 2>&1 || true
  fi
done

end=$(date +%s)
echo "== summary ($((end - start)) s)$summary"
if [ "$status" -ne 0 ]; then
  echo "== findings are in $findings" >&2
else
  rmdir "$findings" 2>/dev/null || true
fi
exit "$status"
