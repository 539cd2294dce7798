#!/usr/bin/env bash
# Runs scripts/check-plain-text.sh on small made-up source trees: literals, the plain-text
# helpers and listed own texts pass; each tooltip or accessible text of another value fails and
# is named with its file and line.
set -uo pipefail
script="$(cd "$(dirname "$0")/../.." && pwd)/scripts/check-plain-text.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=script-expect.sh
source "$(dirname "$0")/script-expect.sh"

# A tree that keeps the rule.
make_tree() {
  rm -rf "$work/src" "$work/scripts"
  mkdir -p "$work/src/ui" "$work/src/workspace" "$work/scripts"
  cat >"$work/src/workspace/Window.cpp" <<'CPP'
void Window::build(const QString &name, const QString &tip)
{
    button->setToolTip(QStringLiteral("搜索会话"));
    button->setAccessibleName(expanded ? QStringLiteral("收起") : QStringLiteral("展开"));
    title->setToolTip(name.size() > 40 ? Labels::toolTip(name) : QString());
    row->setAccessibleName(Labels::accessible(QStringLiteral("打开文件夹 ") + name));
    item->setData(Qt::ToolTipRole, Labels::toolTip(name));
    other->setToolTip({});
    // setToolTip(name) in a comment says nothing
    own->setToolTip(tip);
}
CPP
  printf 'void setToolTip(const QString &text);\n' >"$work/src/ui/Tip.h"
  printf '# own texts\nsrc/workspace/Window.cpp\ttip\n' >"$work/scripts/plain-text-allowed.txt"
}

add_line() { printf '%s\n' "$1" >>"$work/src/workspace/Window.cpp"; }

make_tree
expect "a tree that keeps the rule" 0 ""

make_tree
add_line 'void f(const QString &name) { card->setToolTip(name); }'
expect "a remote name as tooltip" 1 'src/workspace/Window.cpp:12: setToolTip(name)'

make_tree
add_line 'void f() { row->setAccessibleName(QStringLiteral("移除 ") + name); }'
expect "a literal joined with a remote name" 1 'src/workspace/Window.cpp:12: setAccessibleName('

make_tree
printf 'void f()\n{\n    item->setData(Qt::AccessibleTextRole,\n                  name);\n}\n' >>"$work/src/workspace/Window.cpp"
expect "an item role over two lines" 1 'src/workspace/Window.cpp:14: setData(Qt::AccessibleTextRole, name)'

make_tree
add_line 'void f() { box->setAccessibleDescription(device ? device->name : QString()); }'
expect "a remote text in a condition's branch" 1 'src/workspace/Window.cpp:12: setAccessibleDescription('

make_tree
printf 'src/workspace/Other.cpp\tname\n' >>"$work/scripts/plain-text-allowed.txt"
add_line 'void f() { card->setToolTip(name); }'
expect "a text listed for another file" 1 'src/workspace/Window.cpp:12:'

[ "$failures" -eq 0 ]
