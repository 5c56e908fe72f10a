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

cc -std=c11 -Wall -Wextra -pedantic -Werror "$@" "$source/examples/probe.c" \
  $(pkgconf --cflags --libs) -o "$prefix/probe"
LD_LIBRARY_PATH=$libdir "$prefix/probe" "$source/examples/data/sample.aac" > "$prefix/out.txt"
grep -q . "$prefix/out.txt"
echo "installed library links and runs"
