#!/usr/bin/env bash
# The request dispatcher's fuzz target (tests/fuzz/fuzz.sh):  tests/fuzz/dispatch_fuzz.sh [seconds]
exec "$(dirname "$0")/fuzz.sh" dispatch "$@"
