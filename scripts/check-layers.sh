#!/usr/bin/env bash
# Checks the include rules of src/ and names every file and line that breaks one:
#   - layers, lowest first: model < relay < access < store < conversation, knowledge,
#     appearance, extras < views (<subsystem>/views/, workspace/, webpreview/ with the web
#     engine, pdfpreview/ with the PDF module); an include never points up;
#   - only views, workspace/ and ui/ (the widget kit) include Qt Widgets headers or headers
#     of views, workspace/ or ui/;
#   - ui/ includes nothing of the project but ui/ and model/, so every view may use it;
#   - no include loop between the project's file pairs (X.h/X.cpp count as one), within a folder too;
#   - one class, one .cpp: a class's members are defined in one source file, except the
#     `Store` facade's fifteen area files named below (store/Store.h says why); a new
#     store/Store*.cpp defining Store members is refused.
# Usage: check-layers.sh [project root]   (default: this checkout). Exit status 1 on a finding.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
src="$root/src"
[ -d "$src" ] || { echo "check-layers: no src/ under $root" >&2; exit 2; }

# The class headers of the widget modules, read from the installed Qt (QApplication, QLabel, …).
qt_headers=$(qtpaths6 --query QT_INSTALL_HEADERS 2>/dev/null || qmake6 -query QT_INSTALL_HEADERS 2>/dev/null ||
  echo /usr/include/x86_64-linux-gnu/qt6)
widget_list=$(mktemp)
trap 'rm -f "$widget_list"' EXIT
for module in QtWidgets QtSvgWidgets QtPdfWidgets QtOpenGLWidgets; do
  if [ -d "$qt_headers/$module" ]; then
    echo "$module" >>"$widget_list"
    find "$qt_headers/$module" -maxdepth 1 -type f -name 'Q*' ! -name '*.h' -printf '%f\n' >>"$widget_list"
  fi
done
if [ ! -s "$widget_list" ]; then
  echo "check-layers: no Qt Widgets headers under $qt_headers" >&2
  exit 2
fi

cd "$src"
find . -type f \( -name '*.h' -o -name '*.cpp' \) -printf '%P\n' | sort |
  xargs -r grep -HnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' /dev/null |
  awk -v widgets="$widget_list" '
    BEGIN {
      while ((getline entry < widgets) > 0) widget[entry] = 1
      rank["model"] = 0; rank["relay"] = 1; rank["access"] = 2; rank["store"] = 3
      rank["conversation"] = 4; rank["knowledge"] = 4; rank["appearance"] = 4; rank["extras"] = 4
      rank["workspace"] = 5; rank["ui"] = 5; rank["webpreview"] = 5; rank["pdfpreview"] = 5
      layerName[0] = "model"; layerName[1] = "relay"; layerName[2] = "access"; layerName[3] = "store"
      layerName[4] = "subsystem state"; layerName[5] = "views"; layerName[6] = "the application entry"
      failed = 0
    }
    # The layer of a path under src/, or -1 for a folder the rules do not know.
    function layer(path,   parts, n) {
      if (path == "main.cpp") return 6
      if (path ~ /(^|\/)views\//) return 5
      n = split(path, parts, "/")
      if (n < 2 || !(parts[1] in rank)) return -1
      return rank[parts[1]]
    }
    function isView(path) { return path ~ /(^|\/)views\// || path ~ /^(workspace|ui|webpreview|pdfpreview)\// || path == "main.cpp" }
    function report(file, line, message) { printf "%s:%s: %s\n", "src/" file, line, message; failed = 1 }
    {
      file = $0; sub(/:.*/, "", file)
      rest = substr($0, length(file) + 2)
      line = rest; sub(/:.*/, "", line)
      text = substr(rest, length(line) + 2)
      from = layer(file)
      if (from < 0) { if (!(file in unknown)) report(file, line, "folder outside the known layers"); unknown[file] = 1; next }
      if (match(text, /<[^>]+>/)) {
        header = substr(text, RSTART + 1, RLENGTH - 2)
        module = header; sub(/\/.*/, "", module)
        base = header; sub(/.*\//, "", base)
        if (!isView(file) && (widget[header] || widget[module] || (header ~ /\// && widget[base] && module ~ /Widgets$/)))
          report(file, line, "includes the Qt Widgets header <" header "> outside views, workspace/ and ui/")
        next
      }
      if (!match(text, /"[^"]+"/)) next
      header = substr(text, RSTART + 1, RLENGTH - 2)
      if (header !~ /\//) next
      to = layer(header)
      if (to < 0) { report(file, line, "includes \"" header "\" from a folder outside the known layers"); next }
      if (file ~ /^ui\// && header !~ /^(ui|model)\//) {
        report(file, line, "the widget kit ui/ includes \"" header "\"; it may include only ui/ and model/")
        next
      }
      if (!isView(file) && isView(header)) {
        report(file, line, "includes the view header \"" header "\" outside views, workspace/ and ui/")
        next
      }
      if (to > from)
        report(file, line, "the " layerName[from] " layer includes \"" header "\" of the higher " layerName[to] " layer")
    }
    # Every project include is an edge between file pairs, for the loop search below.
    function pair(path) { sub(/\.(h|cpp)$/, "", path); return path }
    {
      if (match(text, /"[^"]+"/)) {
        header = substr(text, RSTART + 1, RLENGTH - 2)
        if (header ~ /\// && pair(file) != pair(header) && !((pair(file), pair(header)) in edge)) {
          edge[pair(file), pair(header)] = "src/" file ":" line
          adjacent[pair(file)] = adjacent[pair(file)] " " pair(header)
        }
      }
    }
    function visit(node,   next_, list, count, i) {
      state[node] = 1
      path[++depth] = node
      count = split(adjacent[node], list, " ")
      for (i = 1; i <= count; i++) {
        next_ = list[i]
        if (state[next_] == 1) reportLoop(next_)
        else if (state[next_] == 0) visit(next_)
      }
      depth--
      state[node] = 2
    }
    # Reports the loop that runs from `start` (on the search path) back to it once, named from
    # its smallest file pair so the same loop reads the same whichever pair the search entered by.
    function reportLoop(start,   i, j, n, low, names, where, key, cycle, t, u) {
      for (i = depth; i > 0 && path[i] != start; i--) {}
      n = 0
      for (j = i; j <= depth; j++) cycle[n++] = path[j]
      low = 0
      for (j = 1; j < n; j++) if (cycle[j] < cycle[low]) low = j
      names = cycle[low]; where = ""; key = ""
      for (j = 0; j < n; j++) {
        t = cycle[(low + j) % n]; u = cycle[(low + j + 1) % n]
        names = names " -> " u
        where = where (where == "" ? "" : ", ") edge[t, u]
        key = key " " t
      }
      if (key in loops) return
      loops[key] = 1
      printf "%s: include loop %s (%s)\n", edge[cycle[low], cycle[(low + 1) % n]], names, where
      failed = 1
    }
    END {
      for (node in adjacent) if (!state[node]) visit(node)
      exit failed
    }
  ' && status=0 || status=$?

# One class, one .cpp: the class of each out-of-line member definition (a line that starts with
# its return type or the qualified name itself), and every source file that defines members of it.
# The Store facade's area files: the one exemption, by name.
export facade='^store/Store(Access|Catalog|Composer|Conversation|Drafts|Events|Files|History|Jobs|Pin|Selection|Send|Session|Sharing)?[.]cpp$'
spread=$(find . -type f -name '*.cpp' -printf '%P\n' | sort |
  { xargs -r grep -HnoE '^[A-Za-z_][^=(]*\b[A-Z][A-Za-z0-9_]*(::~?[A-Za-z_][A-Za-z0-9_]*)+\(' /dev/null || true; } |
  awk '
    {
      file = $0; sub(/:.*/, "", file)
      rest = substr($0, length(file) + 2)
      line = rest; sub(/:.*/, "", line)
      text = substr(rest, length(line) + 2)
      match(text, /[A-Z][A-Za-z0-9_]*(::~?[A-Za-z_][A-Za-z0-9_]*)+\($/)
      name = substr(text, RSTART); sub(/::.*/, "", name)
      # The area files of the facade count as one source file: the first of them stands for all.
      if (name == "Store" && file ~ ENVIRON["facade"]) {
        if (facadeSeen) next
        facadeSeen = 1
      }
      if (!((name, file) in seen)) { seen[name, file] = line; files[name] = files[name] " " file; count[name]++ }
    }
    END {
      for (name in count) if (count[name] > 1) {
        n = split(files[name], list, " ")
        for (i = 1; i <= n; i++)
          printf "src/%s:%s: defines members of %s, as %d source files do (one class, one .cpp)\n", list[i], seen[name, list[i]], name, count[name]
      }
    }')
if [ -n "$spread" ]; then
  printf '%s\n' "$spread"
  status=1
fi
if [ "$status" -ne 0 ]; then
  echo "check-layers: include rules broken (see the lines above)" >&2
  exit 1
fi
