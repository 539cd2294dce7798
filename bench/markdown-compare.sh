#!/usr/bin/env bash
# Compares what the markdown parser makes of the corpus and of random texts in two versions: the
# parser of COMMIT (default HEAD) and the one in the working tree. Builds bench/markdown_outputs.cpp
# against each version's parser sources alone (optimised, with g++ and Qt Core), runs both over
# the same texts and prints the numbers of the texts whose outputs differ; exits non-zero if any.
#
#   bench/markdown-compare.sh [COMMIT] [FILE...]
#
# Without FILE the corpus script writes about 10 MB of agent-style markdown to compare on.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
commit=${1:-HEAD}
shift || true
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sources=(conversation/markdown/InlineParser.cpp conversation/markdown/MarkdownParser.cpp
         conversation/markdown/MarkdownBlock.cpp conversation/markdown/MarkdownCache.cpp)
mkdir -p "$work/old"
git -C "$here" archive "$commit" src | tar -x -C "$work/old"
files=("$@")
if [ ${#files[@]} -eq 0 ]; then
  python3 "$here/../shared/bench/agent_markdown_corpus.py" "$work/corpus.md" 10 >/dev/null 2>&1 ||
    python3 "$here/../../shared/bench/agent_markdown_corpus.py" "$work/corpus.md" 10 >/dev/null
  files=("$work/corpus.md")
fi
read -r -a cflags <<<"$(pkg-config --cflags Qt6Core)"
read -r -a libs <<<"$(pkg-config --libs Qt6Core)"
build() { # SOURCE_ROOT OUTPUT
  g++ -std=c++20 -O2 -fPIC -I"$1" "${cflags[@]}" "$here/bench/markdown_outputs.cpp" \
    "${sources[@]/#/$1/}" "${libs[@]}" -o "$2"
}
# Both at once, each waited for by its own id so that a failure stops the script.
build "$work/old/src" "$work/old-outputs" & old=$!
build "$here/src" "$work/new-outputs" & new=$!
wait $old
wait $new
"$work/old-outputs" "${files[@]}" >"$work/old.txt" & old=$!
"$work/new-outputs" "${files[@]}" >"$work/new.txt" & new=$!
wait $old
wait $new
echo "compared $(wc -l <"$work/new.txt") texts: $commit against the working tree"
if ! cmp -s "$work/old.txt" "$work/new.txt"; then
  diff "$work/old.txt" "$work/new.txt" | grep '^>' | head -20
  echo "outputs differ"
  exit 1
fi
echo "outputs identical"
