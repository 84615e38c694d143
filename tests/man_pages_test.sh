#!/usr/bin/env bash
# The manual pages in docs/man: each formats without a warning (as lintian checks them), and each
# names every command and option that its program knows, so a page cannot fall behind its program.
# The commands and options come from the programs' own help and from the viewer's command words.
#
#   man_pages_test.sh SOURCE_DIR QUORELL_STORE AGENT_SIM
# Exit status 77 (skipped) without groff.
set -euo pipefail
source_dir=$1
quorell_store=$2
agent_sim=$3
man_dir=$source_dir/docs/man

command -v groff >/dev/null || { echo "no groff: skipped"; exit 77; }
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The page as plain text, on lines long enough that nothing is hyphenated.
page_text() { LC_ALL=C.UTF-8 groff -man -Tascii -rLL=400n -P-cbou "$1" 2>/dev/null; }

# The commands of a program's --help: the first word of each line under "commands:".
help_commands() {
  "$1" --help | awk '/^commands:/ { on = 1; next } on && /^$/ { exit } on && /^  [a-z]/ { print $1 }'
}

# The options of a help text: every word that starts with "-" and a letter or a second "-".
help_options() { grep -oE '(^|[[:space:][])--?[a-z][a-z-]*' | tr -d ' [' | sort -u; }

for page in quorell.1 quorell-store.8 agent-sim.1; do
  warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' groff -man -Tutf8 -ww -z "$man_dir/$page" 2>&1)
  [ -z "$warnings" ] || fail "$page has groff warnings: $warnings"
done

quorell_page=$(page_text "$man_dir/quorell.1")
for word in $(grep -oE '"-cmd:[a-z_]+"' "$source_dir/app/svy_helper.cc" | tr -d '"'); do
  grep -qF -- "$word" <<<"$quorell_page" || fail "quorell.1 does not name $word"
done
for word in -svyid: --help --version; do
  grep -qF -- "$word" <<<"$quorell_page" || fail "quorell.1 does not name $word"
done

# Each command and each option of each command's help, in the program's page.
for entry in "quorell-store.8 $quorell_store" "agent-sim.1 $agent_sim"; do
  read -r page program <<<"$entry"
  text=$(page_text "$man_dir/$page")
  commands=$(help_commands "$program")
  [ -n "$commands" ] || fail "$program --help lists no commands"
  for command in $commands; do
    grep -qE -- "(^|[[:space:]])$command([[:space:]]|$)" <<<"$text" ||
      fail "$page does not name the command $command"
    for option in $("$program" "$command" --help | help_options); do
      grep -qF -- "$option" <<<"$text" || fail "$page does not name $option of $command"
    done
  done
  for option in $("$program" --help | help_options); do
    grep -qF -- "$option" <<<"$text" || fail "$page does not name $option"
  done
done

[ "$failures" -eq 0 ] || exit 1
echo "man pages: OK"
