#!/bin/sh
# Times a whole installation of a large demo set (about 100 MB in the four archives) from
# "Conti&nue" to the window closing, against a shell pipeline that does the same work with
# curl and unzip from the same server, in one hyperfine run; then the peak memory of each
# with /usr/bin/time.
#   install_bench.sh DRIVE MAKEDATA KORVANE_EXE UPDATE_EXE DEMO_SOURCE_DIR [SCALE] [RUNS]
# SCALE (default 420) sizes the data files; RUNS (default 5) the timed runs of each.
set -eu
[ $# -ge 5 ] || { echo "usage: $0 DRIVE MAKEDATA KORVANE_EXE UPDATE_EXE DEMO_SOURCE_DIR [SCALE] [RUNS]" >&2; exit 2; }
drive=$1 makedata=$2 korvane=$3 updater=$4 demo=$5 scale=${6:-420} runs=${7:-5}
work=$(mktemp -d "${TMPDIR:-/tmp}/korv-install-bench.XXXXXX")
trap 'sh "$demo/demo-server.sh" stop "$work/run"; rm -rf "$work"' EXIT INT TERM

echo "Making the large demo set (scale $scale)..."
sh "$demo/make-archives.sh" "$work/data" "$korvane" "$updater" "$makedata" "$scale"
ls -l "$work/data"
du -cb "$work"/data/*.zip | tail -1 | awk '{printf "archives: %.1f MB\n", $1 / 1e6}'

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
sh "$demo/demo-server.sh" start "$work/data" "$port" "$work/run"
url="http://127.0.0.1:$port/quenmoor/data/"

# The installer: its own window on Qt's offscreen platform, driven with the default
# answers; it installs into $HOME/Quenmoor/Korvane and starts the updater stand-in, which
# records its start and ends at once.
mkdir -p "$work/home"
cat > "$work/installer.sh" <<EOS
HOME="$work/home" KORVANE_BASE_URL="$url" QT_QPA_PLATFORM=offscreen \
KORVANE_DEMO_RECORD="$work/record" KORVANE_DEMO_QUIT=1 \
exec "$drive" --accept-archives-in "$work/data" >/dev/null
EOS
# The peer: the same archives fetched, checked against the same digests, unpacked flat into
# one folder and deleted, one after the other.
(cd "$work/data" && sha256sum UnzDll.zip ZipDll.zip KorvaneUpdate.zip Korvane.zip) > "$work/digests"
# write_pipeline FILE CHECK: the pipeline, running CHECK on each archive before unpacking it.
write_pipeline() {
    cat > "$1" <<EOS
set -e
dir="$work/pipe"
mkdir -p "\$dir"
cd "\$dir"
for n in UnzDll.zip ZipDll.zip KorvaneUpdate.zip Korvane.zip; do
    curl -fsS -o "\$n" "$url\$n"
    $2
    unzip -qo -j "\$n"
    rm -f "\$n"
done
EOS
}
write_pipeline "$work/pipeline.sh" "grep \" \$n\\\$\" \"$work/digests\" | sha256sum -c --quiet -"
write_pipeline "$work/pipeline-nocheck.sh" ":"

clean="rm -rf '$work/home/Quenmoor' '$work/home/Desktop' '$work/pipe'"
# One checked run of each first: both must install the same files.
sh -c "$clean"
sh "$work/installer.sh"
sh "$work/pipeline.sh"
diff -r "$work/home/Quenmoor/Korvane" "$work/pipe" >/dev/null || { echo "The installer and the pipeline installed different files" >&2; exit 1; }
echo "Both installed the same $(ls "$work/pipe" | wc -l) files."

hyperfine --runs "$runs" --warmup 1 --prepare "$clean" \
    -n "installer (Continue to close)" "sh '$work/installer.sh'" \
    -n "curl + sha256sum + unzip" "sh '$work/pipeline.sh'" \
    -n "curl + unzip (no check)" "sh '$work/pipeline-nocheck.sh'"

echo "Peak memory (maximum resident set size):"
for which in installer pipeline; do
    sh -c "$clean"
    /usr/bin/time -f "  $which: %M KB, %e s" sh "$work/$which.sh"
done
