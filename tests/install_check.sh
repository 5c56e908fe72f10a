#!/usr/bin/env bash
# Installs the build into a scratch prefix and builds a C program against
# it through pkg-config alone, as an application would.
# Usage: install_check.sh BUILD_DIR SOURCE_DIR [EXTRA_CFLAGS...]
set -euo pipefail
build=$1 source=$2
shift 2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" > /dev/null
pc=$(dirname "$(find "$prefix" -name vantorel.pc | head -n 1)")
export PKG_CONFIG_PATH=$pc
pkgconf() { pkg-config --define-variable=prefix="$prefix" "$@" vantorel; }
libdir=$(pkgconf --variable=libdir)
test -e "$libdir/libvantorel.so"
test -e "$(pkgconf --variable=includedir)/vantorel/container.h"

for example in probe remux opus-roundtrip snapshot; do
  cc -std=c11 -Wall -Wextra -pedantic -Werror "$@" "$source/examples/$example.c" \
    $(pkgconf --cflags --libs) -lm -o "$prefix/$example"
done
LD_LIBRARY_PATH=$libdir "$prefix/probe" "$source/examples/data/sample.aac" > "$prefix/out.txt"
grep -q . "$prefix/out.txt"
LD_LIBRARY_PATH=$libdir "$prefix/remux" "$source/examples/data/sample.mp4" \
  "$prefix/remuxed.mp4" > /dev/null
LD_LIBRARY_PATH=$libdir "$prefix/probe" "$prefix/remuxed.mp4" > "$prefix/remuxed.txt"
grep -q '^streams: 2$' "$prefix/remuxed.txt"
echo "installed library links and runs"
