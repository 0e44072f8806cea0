#!/usr/bin/env bash
# The vCard reader's fuzz target (tests/fuzz/fuzz.sh):  tests/fuzz/vcard_fuzz.sh [seconds]
exec "$(dirname "$0")/fuzz.sh" vcard "$@"
