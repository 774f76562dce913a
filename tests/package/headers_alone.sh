#!/usr/bin/env bash
# Every public header compiles on its own, with only the public include folder (and the system's)
# on the include path: one translation unit per header. Arguments: C++ compiler, public include
# folder. Warnings count as failures: a user's program sees them too.
set -euo pipefail
cxx=$1
include=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export cxx include work
find "$include" -name '*.h' -printf '%P\n' | sort | xargs -P 2 -I{} bash -c '
  log=$work/$(echo "{}" | tr / _).log
  echo "#include \"{}\"" | "$cxx" -std=c++20 -Wall -Wextra -Wno-unused-parameter -Werror -fsyntax-only -x c++ -I "$include" - > "$log" 2>&1 ||
    { echo "{} does not compile alone:"; cat "$log"; exit 1; }' >&2
echo "every public header compiles alone"
