#!/usr/bin/env bash
# The record database image fuzz target (tests/fuzz/fuzz.sh):  tests/fuzz/memorydb_fuzz.sh [seconds]
exec "$(dirname "$0")/fuzz.sh" memorydb "$@"
