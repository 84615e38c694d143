#!/usr/bin/env bash
# Installs the program into a temporary root exactly as a package lays it out and drives
# quorell-store there: the machine key, publishing the sample surveys, listing, reading back,
# checking a sound and a damaged store, the documents and arguments it refuses, and rendering
# survey pages through the installed contents converter. INDEXER writes the index as the viewer
# does when it is asked to show surveys, and saves a document for later.
#   quorell_store_test.sh BUILD_DIR INDEXER
set -euo pipefail
build_dir=$1
indexer=$2
samples=$(cd "$(dirname "$0")/../samples/surveys" && pwd)
root=$(mktemp -d "${TMPDIR:-/tmp}/quorell-root-XXXXXX")
work=$(mktemp -d "${TMPDIR:-/tmp}/quorell-store-test-XXXXXX")
trap 'rm -rf "$root" "$work"' EXIT

DESTDIR="$root" cmake --install "$build_dir" >/dev/null
tool=$(find "$root/opt" -type f -name quorell-store -perm -u+x | head -n 1)
contents="$root/opt/tarvik/krt-agent/data/survey/contents"
key="$root/var/lib/tarvik/machine.key"
out="$work/stdout"
err="$work/stderr"
: >"$out"
: >"$err"

fail() {
  echo "FAIL: $*"
  echo "--- stdout:"; cat "$out"
  echo "--- stderr:"; cat "$err"
  exit 1
}
# expect STATUS ARGS...: runs quorell-store against the root and checks how it ends.
expect() {
  local want=$1 got=0
  shift
  QUORELL_PLATFORM_ROOT="$root" "$tool" "$@" >"$out" 2>"$err" || got=$?
  [ "$got" -eq "$want" ] || fail "quorell-store $* ended with $got, not $want"
}
survey_id() { sed -n 's/^<survey survey_id="\([^"]*\)".*/\1/p' "$1"; }
# The files of the store with their digests: what "nothing written" compares.
store_state() { (cd "$contents" && find . -type f -print0 | sort -z | xargs -0r md5sum); }
# Flips the lowest bit of one byte of a file in place.
flip_byte() {
  local byte
  byte=$(od -An -tu1 -j "$2" -N1 "$1" | tr -d ' ')
  # shellcheck disable=SC2059
  printf "$(printf '\\%03o' $((byte ^ 1)))" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}

[ -n "$tool" ] || fail "quorell-store is not installed under $root"
en=$(survey_id "$samples/en-security-awareness.xml")
ko=$(survey_id "$samples/ko-privacy-protection.xml")
ja=$(survey_id "$samples/ja-password-policy-retake.xml")
for id in "$en" "$ko" "$ja"; do
  [ -n "$id" ] || fail "a sample has no survey_id on its root line"
done

# Arguments: wrong ones are usage errors (2), help is not.
expect 2
expect 2 frobnicate
expect 2 cat
expect 2 list extra
expect 2 check --force
expect 0 publish --help
grep -q '^usage: quorell-store publish SOURCE.xml' "$out" || fail "publish --help shows no usage"

# Without a key: the empty store lists as such and gains no index; publishing is refused.
expect 0 list
grep -q '^no index' "$out" || fail "list of an empty store does not say so"
expect 1 publish "$samples/en-security-awareness.xml"
grep -q '^quorell-store: there is no machine key' "$err" || fail "no word about the missing key"
[ -z "$(ls -A "$contents")" ] || fail "a refused command left files in the store"

# The key: created once, with a mode that the cipher accepts, and never replaced.
expect 0 keygen
[ "$(stat -c '%s %a' "$key")" = "32 640" ] || fail "the key is not 32 bytes of mode 640"
cp "$key" "$work/key"
expect 1 keygen
cmp -s "$key" "$work/key" || fail "a second keygen changed the key"
# A key that others may read is refused, and nothing is written with it.
chmod 0644 "$key"
expect 1 publish "$samples/en-security-awareness.xml"
grep -q '^quorell-store: the machine key cannot be used, nothing was touched: .*mode 644' "$err" ||
  fail "no word about the key's mode"
[ -z "$(ls -A "$contents")" ] || fail "a refused key let a file into the store"
chmod 0640 "$key"

# Every sample publishes enciphered under its id and reads back byte for byte.
count=0
for sample in "$samples"/*.xml; do
  id=$(survey_id "$sample")
  expect 0 publish "$sample"
  stored="$contents/source/$id.dat"
  [ -f "$stored" ] || fail "$sample was not stored as $stored"
  if grep -qaF "$id" "$stored"; then fail "$stored holds its text in the clear"; fi
  expect 0 cat "$stored"
  cmp -s "$out" "$sample" || fail "cat of $stored does not give back $sample"
  count=$((count + 1))
done
[ "$count" -ge 4 ] || fail "only $count samples"

# list shows each published survey as loaded, titles in their own script, and writes nothing.
expect 0 list
for sample in "$samples"/*.xml; do
  grep -q "^$(survey_id "$sample") .* yes .* source " "$out" ||
    fail "list does not show $(survey_id "$sample") as loaded"
done
grep -qF '2027년 개인정보 보호 수칙 점검' "$out" || fail "list lost the Korean title"
[ ! -e "$contents/contents.dat" ] || fail "list wrote an index"

# The store's own log lines go to the viewer's log file, not to the terminal; -v (before or after
# the command) shows them on standard error as well, and the results stay as they were.
log="$root/opt/tarvik/krt-agent/log/quorell.log"
cp "$out" "$work/list"
[ ! -s "$err" ] || fail "list wrote the log's lines to standard error"
grep -qF '[quorell-store] [CommandLine] quorell-store list' "$log" || fail "list did not log"
[ "$(grep -vc '\[quorell-store\] \[CommandLine\]' "$log")" -gt 0 ] ||
  fail "the log holds no store lines"
for verbose in "-v list" "list --verbose"; do
  # shellcheck disable=SC2086
  expect 0 $verbose
  cmp -s "$out" "$work/list" || fail "quorell-store $verbose changed what list prints"
  grep -qF "[quorell-store] [CommandLine] quorell-store $verbose" "$err" ||
    fail "quorell-store $verbose did not show the log's lines"
  [ "$(wc -l <"$err")" -gt 3 ] || fail "quorell-store $verbose showed only $(wc -l <"$err") lines"
  grep -qF "[quorell-store] [CommandLine] quorell-store $verbose" "$log" ||
    fail "quorell-store $verbose did not log to the file"
done
expect 0 --help
grep -q '^usage: quorell-store \[-v\] COMMAND' "$out" || fail "--help does not show -v"
grep -q '^  -v, --verbose ' "$out" || fail "--help does not explain -v"
# A log that the caller may not write (a folder where the file would be: not even root opens
# it): the lines do not come to standard error in its place, unless -v asks for them.
mv "$log" "$work/quorell.log"
mkdir "$log"
expect 0 list
[ ! -s "$err" ] || fail "list without a log file wrote to standard error: $(head -n 3 "$err")"
expect 0 -v list
grep -q '^quorell-store: the log lines go to standard error only: cannot open the log' "$err" ||
  fail "-v without a log file does not say where the lines go"
grep -qF '[quorell-store] [CommandLine] quorell-store -v list' "$err" ||
  fail "-v without a log file does not show the lines"
# The contents converter keeps a log of its own, and follows the command's choice.
expect 0 render "$samples/en-security-awareness.xml" "$work/no-log.html"
[ "$(cat "$err")" = "" ] || fail "render without a log file wrote to standard error: $(cat "$err")"
expect 0 render -v "$samples/en-security-awareness.xml" "$work/no-log.html"
grep -qF "[SvyContentsDataToHtml] wrote $work/no-log.html" "$err" ||
  fail "render -v without a log file does not show the converter's lines"
rmdir "$log"
mv "$work/quorell.log" "$log"

expect 0 check
grep -q "^store OK ($count files)$" "$out" || fail "check of the published store"

# With an index: indexed surveys show their status, the others stay "not indexed"; the index's
# file names are checked.
QUORELL_PLATFORM_ROOT="$root" "$indexer" "$en" "$ko" 2>/dev/null || fail "the indexer failed"
expect 0 list
grep -q "^$en  *not answered  *0  *yes " "$out" || fail "list does not show the indexed $en"
grep -q "^$ja  *not indexed " "$out" || fail "list does not show $ja as not indexed"
expect 0 check
count=$((count + 1))  # contents.dat
grep -q "^store OK ($count files)$" "$out" || fail "check of the indexed store"
mv "$contents/source/$en.dat" "$work/en.dat"
expect 1 check
grep -qF "contents.dat: survey $en: its source file $contents/source/$en.dat does not exist" \
  "$out" || fail "check missed the index naming a missing file"
mv "$work/en.dat" "$contents/source/$en.dat"

# An answer may be named by the bare id, but one the index does not name is a problem, and so
# is a leftover of an interrupted write, in any folder of the store.
mkdir -p "$contents/answer" "$contents/temp"
cp "$contents/source/$en.dat" "$contents/answer/$en"
cp "$contents/source/$en.dat" "$contents/source/$en.dat.tmp0123456789abcdef"
cp "$contents/contents.dat" "$contents/contents.dat.tmp0123456789abcdef"
expect 1 check
grep -q "^3 problems in the store ($((count + 1)) files)$" "$out" || fail "check of the leftovers"
grep -qF "$contents/answer/$en: is not named by the index" "$out" || fail "no word on the answer"
grep -qF "$contents/source/$en.dat.tmp0123456789abcdef: left by an interrupted write" "$out" ||
  fail "no word on the source leftover"
grep -qF "$contents/contents.dat.tmp0123456789abcdef: left by an interrupted write" "$out" ||
  fail "no word on the index leftover"
rm "$contents/source/$en.dat.tmp0123456789abcdef" "$contents/contents.dat.tmp0123456789abcdef"
rm "$contents/answer/$en"

# A document kept under another survey's name.
cp "$contents/source/$en.dat" "$contents/temp/$ja.dat"
expect 1 check
grep -qF "$contents/temp/$ja.dat: holds survey \"$en\"" "$out" || fail "check missed the misnamed file"
rm "$contents/temp/$ja.dat"

# One flipped byte: check names the file, cat refuses it.
flip_byte "$contents/source/$ko.dat" 100
expect 1 check
grep -qF "$contents/source/$ko.dat: does not decipher" "$out" || fail "check missed the damage"
grep -q "^1 problem in the store ($count files)$" "$out" || fail "check blamed more than the damage"
expect 1 cat "$contents/source/$ko.dat"
[ ! -s "$out" ] || fail "cat of a damaged file wrote output"
expect 0 publish "$samples/ko-privacy-protection.xml"

# Refused documents change nothing: not XML, not a survey, an id that leads out of the folder.
before=$(store_state)
printf '<survey survey_id="x"><period></survey>' >"$work/broken.xml"
expect 1 publish "$work/broken.xml"
grep -q '^quorell-store: .*broken.xml is not well-formed XML' "$err" || fail "no word on broken XML"
printf '<?xml version="1.0" encoding="utf-8" ?>\n<ZDL version="1.0.0.1" />' >"$work/index.xml"
expect 1 publish "$work/index.xml"
sed 's/survey_id="[^"]*"/survey_id="..\/x"/' "$samples/en-security-awareness.xml" >"$work/escape.xml"
expect 1 publish "$work/escape.xml"
grep -qF 'survey_id "../x"' "$err" || fail "no word on the refused id"
expect 1 publish "$work/missing.xml"
[ "$(store_state)" = "$before" ] || fail "a refused publish changed the store"
[ ! -e "$contents/x.dat" ] || fail "the id ../x wrote outside the source folder"

# A document whose period has ended is published, with a warning.
sed -e 's/survey_id="[^"]*"/survey_id="0d3e5a7c-ended"/' \
    -e 's/end="[^"]*"/end="2020-01-31 18:00:00.000"/' \
    "$samples/en-security-awareness.xml" >"$work/ended.xml"
expect 0 publish "$work/ended.xml"
grep -q '^quorell-store: warning: the period ended' "$err" || fail "no warning on an ended period"

expect 1 cat "$contents/source/none.dat"
grep -qF "quorell-store: cannot read $contents/source/none.dat: no such file" "$err" ||
  fail "cat of a missing file does not say so"

# render: the survey window's page, made by the installed converter library, by survey id (the
# source document, then the temp save once there is one) and from a document file.
expect 0 render "$en" "$work/en.html"
[ "$(cat "$out")" = "$work/en.html" ] || fail "render does not print the page's path"
grep -qF '>Annual Security Awareness Check 2027</h1>' "$work/en.html" || fail "the page lacks its title"
grep -qF '<form id="survey-form"' "$work/en.html" || fail "the page has no form"
grep -q '<div class="meta-item remain"><dt>[^<]*</dt><dd>[0-9]' "$work/en.html" ||
  fail "the page does not show the time left"
if grep -qF ' checked>' "$work/en.html"; then fail "the source document's page has an answer"; fi
sed 's/<question_item question_id="2" score="20">/<question_item question_id="2" score="20" answer="3" remarks_no="">/' \
  "$samples/en-security-awareness.xml" >"$work/en-saved.xml"
QUORELL_PLATFORM_ROOT="$root" "$indexer" --save-for-later "$en" "$work/en-saved.xml" 2>/dev/null ||
  fail "the indexer could not save for later"
expect 0 render "$en" "$work/en-saved.html"
grep -qF 'value="A passphrase of at least 14 characters used for no other account" checked>' \
  "$work/en-saved.html" || fail "render by id does not show the temp save"
expect 0 render --type 4 "$samples/zh-remote-work-feedback.xml" "$work/zh.html"
grep -qF '>远程办公信息安全问卷</h1>' "$work/zh.html" || fail "the read-only page lacks its title"
if grep -qF '<form' "$work/zh.html"; then fail "the read-only page has a form"; fi
grep -qF "[SvyContentsDataToHtml] wrote $work/zh.html" "$log" || fail "the converter did not log its page"

expect 1 render 0d3e5a7c-unknown "$work/unknown.html"
grep -qF 'quorell-store: there is no survey "0d3e5a7c-unknown" in the store' "$err" ||
  fail "render of an unknown id does not say so"
expect 1 render "$work/index.xml" "$work/unknown.html"
grep -qF 'quorell-store: the contents converter wrote no page' "$err" || fail "no word on a refused document"
grep -qF "[SvyContentsDataToHtml] cannot make $work/unknown.html" "$log" || fail "the refusal is not logged"
[ ! -e "$work/unknown.html" ] || fail "a refused render wrote a page"
expect 2 render "$en"
expect 2 render --type x "$en" "$work/unknown.html"
expect 2 publish --type 4 "$samples/en-security-awareness.xml"

# cat by the store's names: each gives what cat of its file's path gives, from any folder; a
# path that exists is still a path, even one that looks like a name.
schedule="$root/opt/tarvik/krt-agent/data/survey/svyschedule.dat"
cp "$contents/source/$ko.dat" "$schedule"
cp "$contents/source/$ja.dat" "$contents/answer/$ja.dat"
cp "$contents/source/$en.dat" "$contents/answer/$en"
while read -r name file; do
  expect 0 cat "$file"
  cp "$out" "$work/by-path"
  (cd "$work" && expect 0 cat "$name")
  [ -s "$out" ] || fail "cat $name printed nothing"
  cmp -s "$out" "$work/by-path" || fail "cat $name does not give $file"
  [ ! -s "$err" ] || fail "cat $name wrote to standard error"
done <<EOF
contents.dat $contents/contents.dat
source/$en $contents/source/$en.dat
temp/$en $contents/temp/$en.dat
answer/$ja $contents/answer/$ja.dat
answer/$en $contents/answer/$en
schedule $schedule
EOF
(cd "$contents" && expect 0 cat "source/$en.dat")
cmp -s "$out" "$samples/en-security-awareness.xml" || fail "cat of a relative path that exists"
# Names that name no file: each says why, as cat of a missing file does.
while IFS='|' read -r name why; do
  expect 1 cat "$name"
  [ ! -s "$out" ] || fail "cat $name wrote output"
  grep -qF "quorell-store: cannot read $why" "$err" || fail "cat $name: $(cat "$err")"
done <<EOF
sources/$en|sources/$en: no such file, nor a store name (contents.dat, source/ID, temp/ID
schedule.dat|schedule.dat: no such file, nor a store name
source/|source/: the survey id "" cannot name a file: it is empty
temp/..|temp/..: the survey id ".." cannot name a file: it is "." or ".."
answer/a/b|answer/a/b: the survey id "a/b" cannot name a file
temp/$ja|$contents/temp/$ja.dat: no such file
answer/0d3e5a7c-unknown|$contents/answer/0d3e5a7c-unknown.dat: no such file
EOF
rm "$schedule" "$contents/answer/$ja.dat" "$contents/answer/$en"

expect 0 check
echo "quorell-store test passed"
