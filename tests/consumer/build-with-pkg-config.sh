#!/bin/sh
# build-with-pkg-config.sh PREFIX OUTPUT_DIR
# Builds and runs the consumer with nothing but a compiler and pkg-config, as
# a Makefile would: CXX, CXXFLAGS and LDFLAGS come from the environment.
set -eu
prefix=$1
output=$2
here=$(cd "$(dirname "$0")" && pwd)

PKG_CONFIG_PATH=$(find "$prefix" -name zarn.pc -exec dirname {} \; | head -n 1)
export PKG_CONFIG_PATH
echo "zarn $(pkg-config --modversion zarn): $(pkg-config --cflags --libs zarn)"

rm -rf "$output"
mkdir -p "$output"
# shellcheck disable=SC2046,SC2086 # the flags are lists of words
${CXX:-c++} -std=c++17 ${CXXFLAGS:-} "$here/project/main.cpp" -o "$output/consumer" \
    $(pkg-config --cflags --libs zarn) ${LDFLAGS:-}

LD_LIBRARY_PATH=$(pkg-config --variable=libdir zarn)${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
export LD_LIBRARY_PATH
"$output/consumer"
