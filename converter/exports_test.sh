#!/usr/bin/env bash
# Checks that the contents converter library defines exactly one dynamic symbol, the function
# SvyContentsDataToHtml, so that nothing of the code it carries can bind to the program's own.
#   exports_test.sh LIBRARY
set -euo pipefail
library=$1
symbols=$(nm -D --defined-only "$library" | awk '{ print $2 " " $3 }')
if [ "$symbols" != "T SvyContentsDataToHtml" ]; then
  echo "FAIL: $library defines these dynamic symbols instead of the one function:"
  echo "$symbols"
  exit 1
fi
echo "$library exports SvyContentsDataToHtml only"
