#!/bin/sh
# Runs one test program inside a fresh, empty temporary directory that is removed afterwards, so
# that no test writes outside its own scratch space. The directory is also given as TAVI_TEST_TMPDIR.
set -u
dir=$(mktemp -d "${TMPDIR:-/tmp}/tavi-test.XXXXXX") || exit 1
TAVI_TEST_TMPDIR=$dir
export TAVI_TEST_TMPDIR
cd "$dir" || exit 1
"$@"
rc=$?
cd / && rm -rf "$dir"
exit $rc
