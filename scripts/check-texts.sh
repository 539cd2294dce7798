#!/usr/bin/env bash
# Checks that every user-facing Chinese text of src/ is defined once: a string literal holding a
# CJK character (ideographs, kana, Hangul, CJK and full-width punctuation) may appear in one file
# pair only (X.h and X.cpp count as one; repeats within it are that pair's own business). A text
# written in two places drifts: one copy gets corrected, the other keeps the old words. Define
# it once, as a named constant of the class that owns its meaning, and use that name elsewhere.
# Deliberate exceptions are listed in scripts/texts-allowed.txt, one a line: the text, a tab,
# and why (for example a common word that labels different controls); an entry whose text no
# longer repeats is refused too, so the list stays true. Comments are not read.
# Usage: check-texts.sh [project root]   (default: this checkout). Exit status 1 on a finding.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
[ -d "$root/src" ] || { echo "check-texts: no src/ under $root" >&2; exit 2; }
allowed="$root/scripts/texts-allowed.txt"
[ -f "$allowed" ] || allowed=/dev/null

cd "$root"
find src -type f \( -name '*.h' -o -name '*.cpp' \) | sort |
  ALLOWED="$allowed" perl -CSD -e '
    use strict; use warnings;
    my (%allow, $failed);
    open(my $list, "<:encoding(UTF-8)", $ENV{ALLOWED}) or die "cannot read $ENV{ALLOWED}";
    while (my $line = <$list>) {
      next if $line =~ /^\s*(#|$)/;
      chomp $line;
      my ($text, $reason) = split(/\t+/, $line, 2);
      if (!defined $reason || $reason !~ /\S/) {
        print "scripts/texts-allowed.txt:$.: \"$text\" is listed without a reason\n";
        $failed = 1;
        next;
      }
      $allow{$text} = $.;
    }
    my $cjk = qr/[\x{2E80}-\x{9FFF}\x{AC00}-\x{D7AF}\x{F900}-\x{FAFF}\x{FE30}-\x{FE4F}\x{FF00}-\x{FFEF}]/;
    my (%where, %pairs);
    while (my $file = <STDIN>) {
      chomp $file;
      open(my $in, "<:encoding(UTF-8)", $file) or die "cannot read $file";
      local $/; my $text = <$in>; close $in;
      (my $pair = $file) =~ s/\.(h|cpp)$//;
      # Comments are blanked (line breaks kept, so line numbers stay); literals are read as
      # they go, so a "//" inside one is no comment.
      while ($text =~ m{"((?:[^"\\\n]|\\.)*)"|//[^\n]*|/\*.*?\*/|\x27(?:[^\x27\\\n]|\\.)*\x27}gs) {
        next unless defined $1;
        my ($literal, $at) = ($1, $-[0]);
        next unless $literal =~ $cjk;
        my $line = 1 + (substr($text, 0, $at) =~ tr/\n//);
        push @{$where{$literal}}, "$file:$line" unless $pairs{$literal}{$pair}++;
      }
    }
    for my $literal (sort keys %where) {
      my @places = @{$where{$literal}};
      next if @places < 2 || exists $allow{$literal};
      print "$_: the text \"$literal\" is defined in " . scalar(@places) . " places: " . join(", ", @places) . "\n" for @places;
      $failed = 1;
    }
    for my $literal (sort keys %allow) {
      next if $where{$literal} && @{$where{$literal}} > 1;
      print "scripts/texts-allowed.txt:$allow{$literal}: \"$literal\" no longer appears in two places: drop the entry\n";
      $failed = 1;
    }
    exit($failed ? 1 : 0);
  ' && status=0 || status=$?
if [ "$status" -ne 0 ]; then
  echo "check-texts: texts defined more than once (see the lines above)" >&2
  exit 1
fi
