#!/usr/bin/env bash
# The Slate catalogue fuzz target (tests/fuzz/fuzz.sh):  tests/fuzz/run-slate-fuzz.sh [seconds]
exec "$(dirname "$0")/fuzz.sh" slate "$@"
