#!/bin/sh
# Builds consumer.c with the flags `pkg-config kvmodbus` gives and runs it.
# Usage: consumer_test.sh PKGCONFIG_DIR SOURCE_DIR [EXTRA_CFLAGS]
set -eu
pcdir=$1 src=$2 extra=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
flags=$(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs kvmodbus)
libdir=$(PKG_CONFIG_PATH="$pcdir" pkg-config --variable=libdir kvmodbus)
# shellcheck disable=SC2086
cc -std=c11 -Wall -Wextra -Werror $extra "$src/consumer.c" $flags -Wl,-rpath,"$libdir" -o "$work/consumer"
"$work/consumer"
