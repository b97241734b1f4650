#!/bin/bash
# Times whole-archive extraction into a fresh folder with abunzip and its peers (Info-ZIP
# unzip, 7-Zip, bsdtar) in the same run, on archives made from files any Debian machine
# has: 10,000 small files, a few large ones, Deflate64, traditional encryption, stored.
# Prints the median wall time and peak memory of each tool on each archive, and the ratio
# of abunzip's time to unzip's and to the fastest peer that reads the archive.
#
# Usage: extract_bench.sh [ABUNZIP] [RUNS]   (ABUNZIP: the program to measure; RUNS: timed
# runs per tool and archive, 5 by default; one untimed run warms the page cache first)
set -euo pipefail

ABUNZIP=${1:-$(dirname "$0")/../../build/default/tools/abunzip/abunzip}
RUNS=${2:-5}
ABUNZIP=$(readlink -f "$ABUNZIP")
for tool in unzip 7zz bsdtar zip /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "extract_bench: $tool is needed" >&2; exit 2; }
done
[ -x "$ABUNZIP" ] || { echo "extract_bench: no program at $ABUNZIP" >&2; exit 2; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/extract-bench-XXXXXX")
trap 'chmod -R u+rwX "$WORK" 2>/dev/null; rm -rf "$WORK"' EXIT
PASSWORD=secret

# ---- Corpus ------------------------------------------------------------------------------
# Small files: the first 10,000 files below 64 KiB of the documentation, headers and manual
# pages, in sorted order. Large files: four libraries of 5 to 40 MiB.
mkdir -p "$WORK/small" "$WORK/large"
find /usr/share/doc /usr/include /usr/share/man /usr/share/locale -type f -size -64k 2>/dev/null |
  LC_ALL=C sort > "$WORK/small.list" || true
head -n 10000 "$WORK/small.list" | (cd / && xargs -d '\n' cp --parents -t "$WORK/small" 2>/dev/null || true)
find /usr/lib -type f -size +5M -size -40M -name '*.so*' 2>/dev/null | LC_ALL=C sort > "$WORK/large.list" || true
head -n 4 "$WORK/large.list" | xargs -d '\n' cp -t "$WORK/large"
small_count=$(find "$WORK/small" -type f | wc -l)
small_mb=$(du -sm "$WORK/small" | cut -f1)
large_mb=$(du -sm "$WORK/large" | cut -f1)
echo "corpus: $small_count small files ($small_mb MiB), $(ls "$WORK/large" | wc -l) large files ($large_mb MiB)"

# ---- Archives ----------------------------------------------------------------------------
(cd "$WORK/small" && zip -q -r -6 "$WORK/small.zip" .)
(cd "$WORK/large" && zip -q -r -6 "$WORK/large.zip" .)
(cd "$WORK/large" && zip -q -r -0 "$WORK/stored.zip" .)
(cd "$WORK/large" && 7zz a -tzip -mm=Deflate64 -mx=5 -bso0 -bsp0 "$WORK/deflate64.zip" .)
(cd "$WORK/large" && zip -q -r -6 -P "$PASSWORD" "$WORK/zipcrypto.zip" .)
ARCHIVES="small large stored deflate64 zipcrypto"

# ---- Tools --------------------------------------------------------------------------------
# Each command extracts archive $1 into the empty folder $2.
run_tool() {
  local tool=$1 archive=$2 out=$3 pass=()
  case "$tool" in
    abunzip) [ "$archive" = zipcrypto ] && pass=(-P "$PASSWORD")
             "$ABUNZIP" -q -o "${pass[@]}" -d "$out" "$WORK/$archive.zip" ;;
    unzip)   [ "$archive" = zipcrypto ] && pass=(-P "$PASSWORD")
             unzip -q -o "${pass[@]}" "$WORK/$archive.zip" -d "$out" ;;
    7zz)     [ "$archive" = zipcrypto ] && pass=("-p$PASSWORD")
             7zz x -y -bso0 -bsp0 "${pass[@]}" "-o$out" "$WORK/$archive.zip" ;;
    bsdtar)  [ "$archive" = zipcrypto ] && pass=(--passphrase "$PASSWORD")
             bsdtar -x "${pass[@]}" -f "$WORK/$archive.zip" -C "$out" ;;
  esac
}
export -f run_tool
export ABUNZIP WORK PASSWORD

# Median wall time (s) and median peak memory (KiB) of RUNS runs; "n/a" when the tool
# cannot read the archive.
measure() {
  local tool=$1 archive=$2 out="$WORK/out" times=() mems=()
  rm -rf "$out"; mkdir "$out"
  if ! run_tool "$tool" "$archive" "$out" >/dev/null 2>&1; then echo "n/a n/a"; return; fi
  for _ in $(seq "$RUNS"); do
    chmod -R u+rwX "$out" 2>/dev/null; rm -rf "$out"; mkdir "$out"
    local line
    line=$(/usr/bin/time -f '%e %M' bash -c 'run_tool "$@" >/dev/null 2>&1' _ "$tool" "$archive" "$out" 2>&1 | tail -n 1)
    times+=("${line% *}"); mems+=("${line#* }")
  done
  local t m
  t=$(printf '%s\n' "${times[@]}" | sort -g | sed -n "$(( (RUNS + 1) / 2 ))p")
  m=$(printf '%s\n' "${mems[@]}" | sort -g | sed -n "$(( (RUNS + 1) / 2 ))p")
  echo "$t $m"
}

printf '\n%-10s %-8s %8s %9s  %s\n' archive tool "wall s" "peak MiB" "ratio to abunzip's time"
for archive in $ARCHIVES; do
  declare -A T=() M=()
  for tool in abunzip unzip 7zz bsdtar; do
    read -r t m < <(measure "$tool" "$archive")
    T[$tool]=$t; M[$tool]=$m
  done
  fastest=""
  for tool in unzip 7zz bsdtar; do
    [ "${T[$tool]}" = n/a ] && continue
    if [ -z "$fastest" ] || awk "BEGIN{exit !(${T[$tool]} < ${T[$fastest]})}"; then fastest=$tool; fi
  done
  for tool in abunzip unzip 7zz bsdtar; do
    if [ "${T[$tool]}" = n/a ]; then
      printf '%-10s %-8s %8s %9s\n' "$archive" "$tool" n/a n/a
    else
      printf '%-10s %-8s %8.2f %9.1f  %s\n' "$archive" "$tool" "${T[$tool]}" "$(awk "BEGIN{print ${M[$tool]}/1024}")" \
        "$(awk "BEGIN{ a=${T[abunzip]}; t=${T[$tool]}; if (t > 0) printf \"%.2f\", a/t; else print \"-\" }")"
    fi
  done
  if [ "${T[abunzip]}" != n/a ]; then
    printf '%-10s abunzip/unzip %.2f, abunzip/fastest peer (%s) %.2f\n\n' "$archive" \
      "$(awk "BEGIN{print ${T[abunzip]}/(${T[unzip]}+1e-9)}")" "$fastest" \
      "$(awk "BEGIN{print ${T[abunzip]}/(${T[$fastest]}+1e-9)}")"
  fi
  unset T M
done
