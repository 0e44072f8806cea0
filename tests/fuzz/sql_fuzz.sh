#!/usr/bin/env bash
# The SQL parser and query engine's fuzz target (tests/fuzz/fuzz.sh):  tests/fuzz/sql_fuzz.sh [seconds]
exec "$(dirname "$0")/fuzz.sh" sql "$@"
