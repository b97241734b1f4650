#!/bin/sh
# Makes the demo product's four archives in OUTDIR:
#   UnzDll.zip         Info-ZIP zip: deflated and stored entries, one inside a folder
#   ZipDll.zip         7-Zip: Deflate64
#   KorvaneUpdate.zip  Info-ZIP zip: the updater (an executable) and its settings
#   Korvane.zip        7-Zip: Deflate64, the product's program (an executable) and its data
# Every file gets a fixed time stamp, so the same inputs give the same archives.
#   make-archives.sh OUTDIR KORVANE_EXE UPDATE_EXE MAKEDATA [SCALE]
# SCALE (default 1) multiplies the size of the data files: 1 gives a few hundred KiB in
# all, 300 about 100 MB of archives.
set -eu
[ $# -ge 4 ] || { echo "usage: $0 OUTDIR KORVANE_EXE UPDATE_EXE MAKEDATA [SCALE]" >&2; exit 2; }
out=$1 korvane=$2 updater=$3 makedata=$4 scale=${5:-1}
stage="$out.stage"
rm -rf "$stage"
mkdir -p "$out" "$stage/UnzDll/docs" "$stage/ZipDll" "$stage/KorvaneUpdate" "$stage/Korvane"

kib=$((1024 * scale))
"$makedata" "$stage/UnzDll/UnzDll.dat" $((192 * kib)) 1 text
"$makedata" "$stage/UnzDll/UnzDll.bin" $((64 * kib)) 2 binary
printf 'UnzDll: the unpacking library of Korvane (demo data).\n' > "$stage/UnzDll/docs/UnzDll.txt"
"$makedata" "$stage/ZipDll/ZipDll.dat" $((160 * kib)) 3 text
printf 'ZipDll: the packing library of Korvane (demo data).\n' > "$stage/ZipDll/ZipDll.txt"
cp "$updater" "$stage/KorvaneUpdate/KorvaneUpdate.exe"
printf '[Update]\nServer=quenmoor\n' > "$stage/KorvaneUpdate/KorvaneUpdate.ini"
cp "$korvane" "$stage/Korvane/Korvane.exe"
"$makedata" "$stage/Korvane/Korvane.dat" $((96 * kib)) 4 text
"$makedata" "$stage/Korvane/Korvane.bin" $((32 * kib)) 5 binary
chmod 0755 "$stage/KorvaneUpdate/KorvaneUpdate.exe" "$stage/Korvane/Korvane.exe"
find "$stage" -exec touch -h -d '2024-05-01 12:00:00' {} +

# Each archive is made beside its final name and renamed into place, so a reader never
# sees half of one.
make_zip() {  # name folder tool...
    name=$1 folder=$2
    shift 2
    rm -f "$out/$name.tmp"
    (cd "$stage/$folder" && "$@" "$out/$name.tmp" $(find . -type f | sed 's|^\./||' | sort)) >/dev/null
    mv -f "$out/$name.tmp" "$out/$name"
}
case $out in /*) ;; *) out="$(pwd)/$out" ;; esac
make_zip UnzDll.zip UnzDll zip -X -q -n bin
make_zip ZipDll.zip ZipDll 7zz a -tzip -mm=Deflate64 -mx=9 -mtc=off
make_zip KorvaneUpdate.zip KorvaneUpdate zip -X -q -9
make_zip Korvane.zip Korvane 7zz a -tzip -mm=Deflate64 -mx=5 -mtc=off
rm -rf "$stage"
