#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds tests/package/consumer outside this tree
# twice, with find_package(DZRemoteFile) and with pkg-config dzremotefile; each build sees only
# the installed include folder, and each program writes and reads back a file on the local-disk
# store. Arguments: build folder, C++ compiler, flags the consumer needs to link against this
# build (the sanitizer flags of a sanitizer build, else empty). Last, the example of README.md
# is built and run the way the README says, and must print "hello" and nothing else.
set -euo pipefail
build=$1
cxx=$2
flags=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
tree=$(cd "$here/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "package test: $*" >&2; exit 1; }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" > "$work/install.log" || { cat "$work/install.log" >&2; fail "install failed"; }
for file in include/DZRemoteFile/DZBaseRemoteFile.h bin/dzrf_example bin/dzrf_encrypt_password; do
  [ -e "$prefix/$file" ] || fail "$file was not installed"
done
library=$(find "$prefix" -name 'libDZRemoteFile.so.*.*' -print -quit)
[ -n "$library" ] || fail "no versioned shared library was installed"
grep -q 'SONAME *libDZRemoteFile\.so\.[0-9]' <<< "$(objdump -p "$library")" || fail "$library carries no versioned SONAME"
pc=$(find "$prefix" -name dzremotefile.pc)
[ -n "$pc" ] || fail "dzremotefile.pc was not installed"
# Nothing installed may lead a user's build back into this tree or its build folder.
if grep -rl -e "$tree" -e "$build" "$prefix/include" "$(dirname "$pc")" "$(dirname "$(find "$prefix" -name DZRemoteFileConfig.cmake)")"; then
  fail "installed files name the source or build folder"
fi

cp -r "$here/consumer" "$work/consumer"
cd "$work"

# Only the installed include folder of this library: no include folder of a compile line may lie
# in the source tree or the build folder, and the installed one must be there.
check_includes() {  # what, compile command text
  local folders folder found=no
  folders=$(grep -oE -- '(-I|-isystem )[^ "]+' <<< "$2" | sed -E 's/^(-I|-isystem )//' | sort -u)
  for folder in $folders; do
    folder=$(realpath -m "$folder")
    case "$folder/" in
      "$tree"/* | "$build"/*) fail "$1 includes $folder: $2" ;;
      "$prefix/include/") found=yes ;;
    esac
  done
  [ $found = yes ] || fail "$1 does not include $prefix/include: $2"
}

echo "== find_package(DZRemoteFile)"
cmake -S consumer -B consumer-cmake -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON > cmake.log \
  || { cat cmake.log >&2; fail "configuring the consumer failed"; }
cmake --build consumer-cmake > build.log 2>&1 || { cat build.log >&2; fail "building the consumer failed"; }
check_includes "the find_package build" "$(grep '"command"' consumer-cmake/compile_commands.json)"
consumer-cmake/consumer "$work/store-cmake"

echo "== pkg-config dzremotefile"
PKG_CONFIG_PATH=$(dirname "$pc")
export PKG_CONFIG_PATH
cflags=$(pkg-config --cflags dzremotefile)
libs=$(pkg-config --libs dzremotefile)
check_includes "the pkg-config build" "$cflags"
# shellcheck disable=SC2086  # the flags are lists of words
"$cxx" -std=c++20 $flags $cflags consumer/consumer.cpp -o consumer-pc $libs
LD_LIBRARY_PATH=$(dirname "$library") ./consumer-pc "$work/store-pkg-config"

echo "== the example of README.md, built as the README says"
awk '/^## Use it from your program/ { section = 1 } section && /^```cpp/ { code = 1; next }
     code && /^```/ { exit } code' "$tree/README.md" > hello.cpp
[ -s hello.cpp ] || fail "README.md shows no example under \"Use it from your program\""
# shellcheck disable=SC2086
"$cxx" -std=c++20 $flags hello.cpp $cflags -o hello $libs
mkdir store-readme
LD_LIBRARY_PATH=$(dirname "$library") ./hello "$work/store-readme" > hello.out 2> hello.err
grep -qx hello hello.out || fail "the README's example printed: $(cat hello.out)"
[ ! -s hello.err ] || fail "the README's example wrote to standard error: $(cat hello.err)"
