#!/usr/bin/env bash
# Runs the build and install commands of README.md's "Use it from your program" as a user runs
# them on a machine set up with `scripts/install-deps.sh --build-only` alone: CMake finds none of
# the packages only the full set-up installs (Google Test, Google Benchmark). The Release build
# they make must print no warning. Then builds the README's hello.cpp with the README's
# pkg-config line against what was installed, and runs it.
# Nothing is written into this tree or into /usr/local: the commands run in a copy of the tree
# in BUILD/readme-build (a fixed place, so that a compiler cache serves a second run), the
# install goes into a prefix there, and the programs find the library through LD_LIBRARY_PATH
# instead of ldconfig. The build takes $DZRF_JOBS parallel jobs (default 2): it shares the
# machine with the other tests. Argument: the build folder of the test command.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tree=$(cd "$here/../.." && pwd)
work=$(cd "$1" && pwd)/readme-build
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

fail() { echo "README build test: $*" >&2; exit 1; }

# The indented blocks of the section, each as a file: block-1 builds and installs, block-2 the
# pkg-config build of hello.cpp.
awk -v dir="$work" '/^## / { section = /^## Use it from your program/; next }
  /^```/ { fenced = !fenced; open = 0; next }
  section && !fenced && /^    / { if (!open) { count++; open = 1 } print substr($0, 5) > (dir "/block-" count); next }
  { open = 0 }' "$tree/README.md"
awk '/^## Use it from your program/ { section = 1 } section && /^```cpp/ { code = 1; next }
     code && /^```/ { exit } code' "$tree/README.md" > "$work/hello.cpp"
[ -s "$work/block-1" ] && [ -s "$work/block-2" ] && [ -s "$work/hello.cpp" ] ||
  fail "README.md shows no build commands, pkg-config build or hello.cpp under \"Use it from your program\""
head -n 1 "$work/block-1" | grep -q '^scripts/install-deps.sh --build-only' ||
  fail "the README's build does not start with scripts/install-deps.sh --build-only: $(head -n 1 "$work/block-1")"
! grep -qw sudo "$work/block-1" || fail "the README's build commands use sudo: $(grep -w sudo "$work/block-1")"

# The copy: what a user unpacks, without build folders (this one too, wherever it lies) and the
# test peers' packages.
build=$(cd "$1" && pwd)
mkdir "$work/tree"
tar -C "$tree" --exclude='./build*' --exclude="./${build#"$tree"/}" --exclude=./.git \
  --exclude=./tests/peers/node_modules -cf - . | tar -C "$work/tree" -xf -

prefix=$work/prefix
cat > "$work/run.sh" <<EOF
set -euo pipefail
# The set-up this test stands for is in place: install-deps.sh is not run.
cmake() {
  case "\${1:-}" in
  --build) command cmake "\$@" ;;
  --install) command cmake "\$@" --prefix "$prefix" ;;
  *) command cmake "\$@" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON ;;
  esac
}
ldconfig() { :; }
nproc() { echo "${DZRF_JOBS:-2}"; }
$(tail -n +2 "$work/block-1")
EOF
(cd "$work/tree" && bash "$work/run.sh") > "$work/build.log" 2>&1 || { tail -n 40 "$work/build.log" >&2; fail "the README's build commands failed"; }
! grep -q 'warning:' "$work/build.log" || { grep -A3 'warning:' "$work/build.log" >&2; fail "the Release build printed warnings"; }
[ -e "$prefix/bin/dzrf_example" ] || fail "the README's install put no dzrf_example into the prefix"
library=$(find "$prefix" -name 'libDZRemoteFile.so' -print -quit)
[ -n "$library" ] || fail "the README's install put no libDZRemoteFile.so into the prefix"

# The README's own pkg-config build and run of hello.cpp, with its store in the work folder.
cd "$work"
export PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name dzremotefile.pc -print -quit)")
export LD_LIBRARY_PATH=$(dirname "$library")
sed "s#/tmp/store#$work/store#g" block-2 > hello.sh
bash -euo pipefail hello.sh > hello.out 2> hello.err || fail "the README's pkg-config build or run failed: $(cat hello.err)"
grep -qx hello hello.out || fail "hello printed: $(cat hello.out) $(cat hello.err)"
