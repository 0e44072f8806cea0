#!/usr/bin/env bash
# The Oru library's firmware package and player protocol fuzz targets (tests/fuzz/fuzz.sh):
#   tests/fuzz/oru_fuzz.sh package|protocol [seconds] [runs]
exec "$(dirname "$0")/fuzz.sh" "$@"
