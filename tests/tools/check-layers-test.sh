#!/usr/bin/env bash
# Runs scripts/check-layers.sh on small made-up source trees: a tree that keeps the rules
# passes; each wrong include fails and is named with its file and line.
set -uo pipefail
script="$(cd "$(dirname "$0")/../.." && pwd)/scripts/check-layers.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=script-expect.sh
source "$(dirname "$0")/script-expect.sh"

# A tree that keeps every rule.
make_tree() {
  rm -rf "$work/src"
  mkdir -p "$work/src"/{model,relay,access/views,store,conversation/views,workspace,ui}
  printf '#include <QString>\n' >"$work/src/model/Record.h"
  printf '#include "model/Record.h"\n#include <QNetworkAccessManager>\n' >"$work/src/relay/Relay.h"
  printf '#include "relay/Relay.h"\n' >"$work/src/access/Crypto.h"
  printf '#include "access/Crypto.h"\n#include <QImage>\n' >"$work/src/store/Store.h"
  printf '#include "store/Store.h"\n' >"$work/src/conversation/Cache.h"
  printf '#include "ui/Theme.h"\n#include "store/Store.h"\n#include <QLabel>\n' >"$work/src/access/views/PinView.h"
  printf '#include "conversation/Cache.h"\n#include <QtWidgets/QDialog>\n' >"$work/src/conversation/views/Sheet.h"
  printf '#include "access/views/PinView.h"\n#include <QWidget>\n' >"$work/src/workspace/Window.h"
  printf '#include "model/Record.h"\n#include <QWidget>\n' >"$work/src/ui/Theme.h"
  printf '#include "workspace/Window.h"\n' >"$work/src/main.cpp"
}

make_tree
expect "a tree that keeps the rules" 0 ""

make_tree
printf '#include <QString>\n#include "store/Store.h"\n' >"$work/src/model/Record.h"
expect "model includes the store" 1 'src/model/Record.h:2: the model layer includes "store/Store.h"'

make_tree
printf '#include "store/Store.h"\n' >"$work/src/access/Crypto.h"
expect "access includes the store" 1 'src/access/Crypto.h:1:'

make_tree
printf '#include "access/Crypto.h"\n#include "conversation/Cache.h"\n' >"$work/src/store/Store.h"
expect "the store includes subsystem state" 1 'src/store/Store.h:2:'

make_tree
printf '#include "access/Crypto.h"\n\n#include <QFileDialog>\n' >"$work/src/store/Store.h"
expect "the store includes a widget header" 1 'src/store/Store.h:3: includes the Qt Widgets header <QFileDialog>'

make_tree
printf '#include "store/Store.h"\n#include <QtWidgets/QLabel>\n' >"$work/src/conversation/Cache.h"
expect "subsystem state includes a module-qualified widget header" 1 'src/conversation/Cache.h:2:'

make_tree
printf '#include "store/Store.h"\n#include "access/views/PinView.h"\n' >"$work/src/conversation/Cache.h"
expect "subsystem state includes a view" 1 'src/conversation/Cache.h:2: includes the view header'

make_tree
printf '#include "store/Store.h"\n#include "ui/Theme.h"\n' >"$work/src/conversation/Cache.h"
expect "subsystem state includes the widget kit" 1 'src/conversation/Cache.h:2:'

make_tree
printf '#include "store/Store.h"\n' >"$work/src/ui/Theme.h"
expect "the widget kit includes the store" 1 'src/ui/Theme.h:1: the widget kit ui/'

make_tree
mkdir -p "$work/src/stray"
printf '#include <QString>\n' >"$work/src/stray/Thing.h"
expect "a folder outside the layers" 1 'src/stray/Thing.h:1: folder outside the known layers'

make_tree
printf '#include "conversation/views/Sheet.h"\n' >"$work/src/conversation/views/Other.cpp"
printf '#include <QWidget>\n' >"$work/src/conversation/views/Other.h"
printf '#include "conversation/views/Other.h"\n' >>"$work/src/conversation/views/Sheet.h"
expect "an include loop within a folder" 1 'include loop conversation/views/Other -> conversation/views/Sheet -> conversation/views/Other'

make_tree
printf '#include "conversation/Cache.h"\n' >"$work/src/conversation/Index.h"
printf '#include "conversation/Index.h"\n' >"$work/src/conversation/Index.cpp"
printf '#include "conversation/Cache.h"\n#include "conversation/Index.h"\n' >"$work/src/conversation/views/Sheet.cpp"
expect "a pair's own header and one-way chains are no loop" 0 ""
printf '#include "conversation/Index.h"\n#include "store/Store.h"\n' >"$work/src/conversation/Cache.cpp"
expect "an include loop through a source file" 1 'src/conversation/Cache.cpp:1: include loop conversation/Cache -> conversation/Index -> conversation/Cache'

make_tree
printf 'void Cache::drop()\n{\n}\n' >"$work/src/conversation/Cache.cpp"
printf 'QString Cache::name() const\n{\n    return Other::name();\n}\n' >"$work/src/conversation/CacheNames.cpp"
expect "a class defined across two source files" 1 'src/conversation/CacheNames.cpp:1: defines members of Cache, as 2 source files do'

make_tree
printf 'void Store::send()\n{\n}\n' >"$work/src/store/Store.cpp"
printf 'QCoro::Task<> Store::doSend(QString text)\n{\n}\n' >"$work/src/store/StoreSend.cpp"
printf 'const auto shared = Store::instance();\nvoid Cache::drop()\n{\n    Store::instance();\n}\n' >"$work/src/conversation/Cache.cpp"
expect "the store facade's area files, calls and initialisers" 0 ""

make_tree
printf 'void Store::send()\n{\n}\n' >"$work/src/store/Store.cpp"
printf 'void Store::plan()\n{\n}\n' >"$work/src/store/StorePlans.cpp"
expect "a sixteenth store area file" 1 'src/store/StorePlans.cpp:1: defines members of Store, as 2 source files do'

[ "$failures" -eq 0 ]
