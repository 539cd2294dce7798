#!/usr/bin/env bash
# Runs scripts/check-texts.sh on small made-up source trees: a Chinese text in one file pair
# passes however often it appears there; one in two file pairs fails and both places are named,
# unless the allow list gives a reason; comments are not read; the allow list stays true.
set -uo pipefail
script="$(cd "$(dirname "$0")/../.." && pwd)/scripts/check-texts.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=script-expect.sh
source "$(dirname "$0")/script-expect.sh"

# A tree that keeps the rule: one text repeated within its own file pair, another named once
# and used by its name, English texts and a Chinese comment repeated freely.
make_tree() {
  rm -rf "$work/src" "$work/scripts"
  mkdir -p "$work/src/store" "$work/src/workspace" "$work/scripts"
  cat >"$work/src/store/Notices.h" <<'CPP'
// "草稿保存失败" is the notice of a failed draft write.
static inline const QString msgSaved = QStringLiteral("草稿已保存");
CPP
  cat >"$work/src/store/Notices.cpp" <<'CPP'
void Notices::tell() { notify(QStringLiteral("草稿已保存"), "saved"); }
CPP
  cat >"$work/src/workspace/Window.cpp" <<'CPP'
void Window::build()
{
    // "草稿保存失败" again, in a comment; "草稿已保存" in a comment too.
    button->setText(Notices::msgSaved);
    other->setText(QStringLiteral("saved"));
    url = QStringLiteral("https://example.org/a//b"); /* "草稿已保存" */
}
CPP
  : >"$work/scripts/texts-allowed.txt"
}

make_tree
expect "one text per file pair" 0 ""

make_tree
printf 'void Window::more() { label->setText(QStringLiteral("草稿已保存")); }\n' >>"$work/src/workspace/Window.cpp"
expect "a text written again in another file" 1 \
  'src/workspace/Window.cpp:8: the text "草稿已保存" is defined in 2 places: src/store/Notices.cpp:1, src/workspace/Window.cpp:8'

make_tree
printf 'const char *note = "引号\\"里的草稿已保存";\nconst char *same = "引号\\"里的草稿已保存";\n' >"$work/src/workspace/Other.cpp"
printf 'const char *again = "引号\\"里的草稿已保存";\n' >"$work/src/workspace/Third.cpp"
expect "a text with an escaped quote, in two files" 1 'src/workspace/Third.cpp:1: the text "引号\"里的草稿已保存"'

make_tree
printf 'void Window::more() { label->setText(QStringLiteral("草稿已保存")); }\n' >>"$work/src/workspace/Window.cpp"
printf '草稿已保存\tthe notice and the label of one state\n' >"$work/scripts/texts-allowed.txt"
expect "a repeated text the allow list explains" 0 ""

make_tree
printf '草稿已保存\tthe notice and the label of one state\n' >"$work/scripts/texts-allowed.txt"
expect "an allow-list entry that repeats nothing" 1 \
  'scripts/texts-allowed.txt:1: "草稿已保存" no longer appears in two places: drop the entry'

make_tree
printf 'void Window::more() { label->setText(QStringLiteral("草稿已保存")); }\n' >>"$work/src/workspace/Window.cpp"
printf '草稿已保存\n' >"$work/scripts/texts-allowed.txt"
expect "an allow-list entry without a reason" 1 'scripts/texts-allowed.txt:1: "草稿已保存" is listed without a reason'

[ "$failures" -eq 0 ]
