#!/usr/bin/env bash
# Every public header compiles on its own, with only the public include folder (and the system's)
# on the include path: one translation unit per header. Arguments: C++ compiler, public include
# folder. Warnings count as failures: a user's program sees them too.
set -euo pipefail
export cxx=$1 include=$2
# shellcheck disable=SC2016  # the script runs in the child shell, with the header as $1
find "$include" -name '*.h' -printf '%P\n' | sort | xargs -P 2 -I{} bash -c '
  if ! log=$(echo "#include \"$1\"" | "$cxx" -std=c++20 -Wall -Wextra -Wno-unused-parameter -Werror \
               -fsyntax-only -x c++ -I "$include" - 2>&1); then
    printf "%s does not compile alone:\n%s\n" "$1" "$log" >&2
    exit 1
  fi' _ {}
echo "every public header compiles alone"
