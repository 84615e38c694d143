#!/usr/bin/env bash
# The core's unit tests run without the windowing libraries: CORE_TESTS names none of GTK, GDK,
# WebKit or JavaScriptCore, neither in its dynamic section (readelf -d) nor among the libraries
# that the loader maps for it (ldd). UI_TESTS, which links them, must show them, so that a check
# that sees nothing cannot pass.
#   no_gui_libraries_test.sh CORE_TESTS UI_TESTS
set -euo pipefail
core=$1
ui=$2
gui='lib(gtk|gdk|webkit|javascriptcore)'

fail() { echo "FAIL: $*"; exit 1; }
needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'; }
loaded() { ldd "$1" | awk '{ print $1 }'; }

needed "$core" | grep -q '^libc\.so' || fail "readelf -d $core shows no libc: the check reads nothing"
if found=$(needed "$core" | grep -E "^$gui"); then
  fail "$(basename "$core") needs $(echo "$found" | tr '\n' ' ')(readelf -d)"
fi
if found=$(loaded "$core" | grep -E "^$gui"); then
  fail "$(basename "$core") loads $(echo "$found" | tr '\n' ' ')(ldd)"
fi
needed "$ui" | grep -qE "^libgtk-3" || fail "readelf -d $ui shows no GTK: the check does not see it"
loaded "$ui" | grep -qE "^libwebkit2gtk" || fail "ldd $ui shows no WebKit: the check does not see it"
echo "$(basename "$core"): $(needed "$core" | wc -l) libraries needed, $(loaded "$core" | wc -l) loaded, none of GTK or WebKit"
