#!/usr/bin/env bash
# The committed known answers of the agent's message header are exactly what their script
# computes with Python's hashlib.
#   agent_message_vectors_test.sh SCRIPT HEADER
set -euo pipefail
command -v python3 >/dev/null || {
  echo "FAIL: no python3 to compute the vectors with: run scripts/install-deps.sh"
  exit 1
}
python3 "$1" | diff -u "$2" - || {
  echo "FAIL: $2 is not what $1 computes: run it again (python3 $1 > $2)"
  exit 1
}
echo "the vectors of $2 are what $(basename "$1") computes"
