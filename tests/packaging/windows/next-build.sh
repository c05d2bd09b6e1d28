#!/bin/sh
# Builds the next release for the setup tests: varnel.exe and varnel_helper.exe of version
# VERSION cross-built from this tree in build/windows-next (only those two and the setup), and
# its setup program there: build/windows-next/setup/varnel-VERSION-x86_64-setup.exe.
#   next-build.sh SOURCE_DIR VERSION
set -eu
src=$1 version=$2
out=$src/build/windows-next
cmake -S "$src" -B "$out" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DVARNEL_WERROR=ON -DVARNEL_TESTS=OFF -DVARNEL_VERSION="$version" >/dev/null
cmake --build "$out" -j "$(nproc)" --target varnel_setup
test -f "$out/setup/varnel-$version-x86_64-setup.exe"
