#!/usr/bin/env bash
# Runs a command with SOURCE_DATE_EPOCH set to the time in FILE (written by
# cmake/CommitTime.cmake): the linker and objcopy then write that time as the
# PE time stamp instead of the current time.
#   at-commit-time.sh FILE COMMAND [ARGS...]
set -euo pipefail
SOURCE_DATE_EPOCH=$(cat "$1")
export SOURCE_DATE_EPOCH
shift
exec "$@"
