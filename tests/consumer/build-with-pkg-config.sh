#!/bin/sh
# build-with-pkg-config.sh PREFIX OUTPUT_DIR
# Builds and runs the consumer with nothing but a compiler and pkg-config, as
# a Makefile would and as the guide says: CXX, CXXFLAGS and LDFLAGS come from
# the environment, PKG_CONFIG names the program (default pkg-config), and
# STATIC=1 links a static libzarn.a with `pkg-config --static`. The
# program runs without LD_LIBRARY_PATH: the rpath of the guide's command
# finds the library.
set -eu
prefix=$1
output=$2
here=$(cd "$(dirname "$0")" && pwd)
pkg_config=${PKG_CONFIG:-pkg-config}

PKG_CONFIG_PATH=$(find "$prefix" -name zarn.pc -exec dirname {} \; | head -n 1)
export PKG_CONFIG_PATH
static=
if [ "${STATIC:-0}" = 1 ]; then
    static=--static
fi
echo "zarn $($pkg_config --modversion zarn): $($pkg_config $static --cflags --libs zarn)"

rm -rf "$output"
mkdir -p "$output"
# shellcheck disable=SC2046,SC2086 # the flags are lists of words
${CXX:-c++} -std=c++17 ${CXXFLAGS:-} "$here/project/main.cpp" -o "$output/consumer" \
    $($pkg_config $static --cflags --libs zarn) \
    -Wl,-rpath,"$($pkg_config --variable=libdir zarn)" ${LDFLAGS:-}

unset LD_LIBRARY_PATH
"$output/consumer"
