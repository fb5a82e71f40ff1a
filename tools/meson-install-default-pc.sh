#!/bin/sh
# Run by `meson install` for the debug library: installs zarn_d.pc as zarn.pc
# too, unless the prefix has a zarn.pc already (a release build's, which
# stays).
# Usage: meson-install-default-pc.sh PKGCONFIG_DIR (relative to the prefix)
set -eu
dir=$1
case $dir in
/*) dir=${DESTDIR:-}$dir ;;
*) dir=$MESON_INSTALL_DESTDIR_PREFIX/$dir ;;
esac
if [ ! -e "$dir/zarn.pc" ]; then
    cp "$dir/zarn_d.pc" "$dir/zarn.pc"
    echo "Installing $dir/zarn.pc"
fi
