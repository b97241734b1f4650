#!/bin/sh
# Builds the inflate benchmark's corpus from files any Debian machine has, so that anyone
# can rerun the figures: text (licence texts and package copyright files), C headers, and
# shared libraries, about 4 MiB each. For each it also writes the 7-Zip Deflate64 and
# Deflate archives of the same bytes (7zz from the 7zip package); the benchmark makes the
# zlib streams itself.
#
#   bench/inflate/make_corpus.sh OUTDIR
set -eu
out=${1:?usage: make_corpus.sh OUTDIR}
mkdir -p "$out"
limit=$((4 * 1024 * 1024))

# Concatenates the named files, in a fixed order, up to the limit.
gather() {
    name=$1
    shift
    : > "$out/$name"
    for f in "$@"; do
        [ -f "$f" ] && [ -r "$f" ] || continue
        cat "$f" >> "$out/$name"
        [ "$(stat -c %s "$out/$name")" -ge "$limit" ] && break
    done
    head -c "$limit" "$out/$name" > "$out/$name.tmp" && mv "$out/$name.tmp" "$out/$name"
    echo "$name: $(stat -c %s "$out/$name") bytes"
}

# shellcheck disable=SC2046
gather text.bin $(ls /usr/share/common-licenses/* 2>/dev/null | LC_ALL=C sort) \
                $(ls /usr/share/doc/*/copyright 2>/dev/null | LC_ALL=C sort)
# shellcheck disable=SC2046
gather headers.bin $(find /usr/include -name '*.h' -type f 2>/dev/null | LC_ALL=C sort)
# shellcheck disable=SC2046
gather binary.bin $(ls /lib/*-linux-gnu*/libc.so.6 /usr/lib/*-linux-gnu*/libstdc++.so.6 \
                       /usr/lib/*-linux-gnu*/libcrypto.so.* /usr/lib/*-linux-gnu*/libm.so.6 2>/dev/null)

for name in text headers binary; do
    rm -f "$out/$name.deflate64.zip" "$out/$name.deflate.zip"
    (cd "$out" && 7zz a -tzip -mm=Deflate64 -mx=9 -bso0 -bsp0 "$name.deflate64.zip" "$name.bin")
    (cd "$out" && 7zz a -tzip -mm=Deflate -mx=9 -bso0 -bsp0 "$name.deflate.zip" "$name.bin")
done
ls -l "$out"
