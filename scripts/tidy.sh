#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy on the sources this branch changes against main
# (committed or not; a changed header brings its own .cpp), or on every source with --all.
# Usage: tidy.sh BUILD_DIR [--all]. BUILD_DIR holds the build's compile_commands.json.
# Exit status 1 when a check finds something; 0 with nothing to check.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: tidy.sh BUILD_DIR [--all]}" && pwd)
tidy=$(command -v clang-tidy-16 || true)
[ -n "$tidy" ] || { echo "tidy: clang-tidy-16 is not installed (scripts/install-deps.sh)" >&2; exit 2; }
cd "$here"

if [ "${2:-}" = --all ]; then
  files=$(git ls-files 'src/*.cpp')
else
  base=$(git merge-base HEAD main 2>/dev/null || git rev-parse HEAD)
  changed=$( (git diff --name-only "$base" -- 'src/*.cpp' 'src/*.h'; git ls-files --others --exclude-standard -- 'src/*.cpp' 'src/*.h') | sort -u)
  files=$(for f in $changed; do
    case $f in *.h) f=${f%.h}.cpp ;; esac
    # A deleted source, or a header with no .cpp of its own, has nothing to check.
    if [ -f "$f" ]; then echo "$f"; fi
  done | sort -u)
fi
# The web preview is built only into the application; its sources are checked like the rest.
[ -n "$files" ] || { echo "tidy: no changed sources"; exit 0; }

# clang does not know GCC's -fcoroutines (C++20 has coroutines anyway).
db=$(mktemp -d)
trap 'rm -rf "$db"' EXIT
sed 's/ -fcoroutines//g' "$build/compile_commands.json" >"$db/compile_commands.json"

echo "tidy: $(wc -w <<<"$files") source files"
printf '%s\n' $files |
  xargs -r -n 4 -P "${ORVANE_JOBS:-$(nproc)}" "$tidy" -p "$db" --quiet 2>/dev/null >"$db/findings" || true

# Keep every finding but the reference-parameter ones that are not on a coroutine: a finding
# counts when its line or one of the three before it declares a QCoro::Task, and not when it
# points at a lambda's capture list (clang-tidy 16 flags lambdas written inside a coroutine).
awk '
  /^\/.*:[0-9]+:[0-9]+: (warning|error):/ {
    split($0, at, ":"); keep = 1
    if ($0 ~ /avoid-reference-coroutine-parameters/) {
      keep = 0
      n = 0
      lambda = 0
      while ((getline text < at[1]) > 0 && ++n <= at[2]) {
        if (n >= at[2] - 3 && text ~ /QCoro::Task/) keep = 1
        if (n == at[2] && substr(text, at[3], 1) == "[") lambda = 1
      }
      close(at[1])
      if (lambda) keep = 0
    }
    if (keep) { print; found = 1 }
    show = keep
    next
  }
  show && !/^[^ ].*:[0-9]+:[0-9]+: note:/ { print }
  END { exit found ? 1 : 0 }
' "$db/findings" && status=0 || status=$?
if [ "$status" -ne 0 ]; then
  echo "tidy: clang-tidy found the faults above" >&2
  exit 1
fi
echo "tidy: nothing found"
