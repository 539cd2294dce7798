#!/usr/bin/env bash
# Checks that every tooltip and accessible text set in src/ is plain: the argument of each
# setToolTip, setAccessibleName, setAccessibleDescription and of each item's tooltip or
# accessible-text role is made only of
#   - string literals (QStringLiteral("…"), QLatin1String("…"), "…"), QString() or {},
#   - calls of the plain-text helpers Labels::toolTip(…) and Labels::accessible(…),
#   - joined by "+", or chosen by a condition ("a ? b : c", whose condition may be anything),
# or is listed, with its file, in scripts/plain-text-allowed.txt (the program's own texts held
# in variables). Anything else may carry a text from the service, a computer or a file, which Qt
# would draw as HTML in a tooltip. Names every file and line that breaks the rule.
# Usage: check-plain-text.sh [project root]   (default: this checkout). Exit status 1 on a finding.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
[ -d "$root/src" ] || { echo "check-plain-text: no src/ under $root" >&2; exit 2; }
allowed="$root/scripts/plain-text-allowed.txt"
[ -f "$allowed" ] || allowed=/dev/null

cd "$root"
find src -type f \( -name '*.h' -o -name '*.cpp' \) | sort |
  ALLOWED="$allowed" perl -e '
    use strict; use warnings;
    my %allow;
    open(my $list, "<", $ENV{ALLOWED}) or die "cannot read $ENV{ALLOWED}";
    while (my $line = <$list>) {
      next if $line =~ /^\s*(#|$)/;
      chomp $line;
      my ($file, $argument) = split(/\t+/, $line, 2);
      next unless defined $argument;
      $argument =~ s/\s+//g;
      $allow{"$file\t$argument"} = 1;
    }
    my $string = qr/"(?:[^"\\\n]|\\.)*"/;
    my $balanced; $balanced = qr/\((?:[^()"]++|$string|(??{$balanced}))*\)/;
    my $failed = 0;
    while (my $file = <STDIN>) {
      chomp $file;
      open(my $in, "<", $file) or die "cannot read $file";
      local $/; my $text = <$in>; close $in;
      # Comments say nothing to check; blanked so that line numbers stay.
      $text =~ s{//[^\n]*}{ " " x length($&) }ge;
      $text =~ s{/\*.*?\*/}{ my $c = $&; $c =~ s/[^\n]/ /g; $c }gse;
      while ($text =~ /\b(setToolTip|setAccessibleName|setAccessibleDescription)\s*($balanced)
                      |\bsetData\s*\(\s*Qt::(ToolTipRole|AccessibleTextRole|AccessibleDescriptionRole)\s*,/xg) {
        my ($call, $argument, $role, $start) = ($1, $2, $3, $-[0]);
        if (defined $role) {
          # setData(role, value): the value runs to the call'\''s closing parenthesis.
          $call = "setData(Qt::$role, ";
          my $rest = substr($text, $+[0]);
          next unless $rest =~ /^((?:[^()"]++|$string|$balanced)*)\)/;
          $argument = "($1)";
        }
        next if substr($text, 0, $start) =~ /\bvoid\s+(?:\w+::)?$/; # a declaration or definition
        my $inner = substr($argument, 1, -1);
        my $line = 1 + (substr($text, 0, $start) =~ tr/\n//);
        (my $key = $inner) =~ s/\s+//g;
        next if $allow{"$file\t$key"};
        my $rest = $inner;
        1 while $rest =~ s/\bLabels::(?:toolTip|accessible)\s*$balanced/ /g;
        $rest =~ s/\b(?:QStringLiteral|QLatin1String|QLatin1StringView|QString::fromUtf8)\s*\(\s*$string\s*\)/ /g;
        $rest =~ s/(?:\bu8?)?$string/ /g;
        $rest =~ s/\bQString\s*\(\s*\)|\{\s*\}/ /g;
        $rest =~ s/^[^?]*\?// if $rest =~ /\?/;
        next if $rest =~ /^[\s+?:()]*$/;
        $inner =~ s/^\s+|\s+$//g; $inner =~ s/\s+/ /g;
        $call = defined $role ? "$call$inner)" : "$call($inner)";
        print "$file:$line: $call may show outside text as markup: pass it through Labels::toolTip or Labels::accessible\n";
        $failed = 1;
      }
    }
    exit $failed;
  ' && status=0 || status=$?
if [ "$status" -ne 0 ]; then
  echo "check-plain-text: tooltips or accessible texts not made plain (see the lines above)" >&2
  exit 1
fi
