#!/usr/bin/env bash
# The Kmfs image fuzz target (tests/fuzz/fuzz.sh):  tests/fuzz/kmfs_fuzz.sh [seconds]
exec "$(dirname "$0")/fuzz.sh" kmfs "$@"
