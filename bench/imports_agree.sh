#!/bin/bash
# The loading baseline (empty_with_imports.cpp) stands for Wendaro.dll's
# import table: this fails when the two DLLs do not import the same functions
# of the same DLLs.
#
#   PYTHONPATH=python bash imports_agree.sh PYTHON Wendaro.dll WendaroEmptyImports.dll
set -u
fail() {
    echo "$*" >&2
    exit 1
}
[ $# -eq 3 ] || fail "usage: imports_agree.sh PYTHON Wendaro.dll baseline.dll"
python=$1 dll=$2 baseline=$3

dll_imports=$("$python" -m wendaro.pe imports "$dll") || fail "no import list of $dll"
baseline_imports=$("$python" -m wendaro.pe imports "$baseline") || fail "no import list of $baseline"
[ -n "$dll_imports" ] || fail "$dll imports nothing: it cannot be Wendaro.dll"
only_dll=$(LC_ALL=C comm -23 <(echo "$dll_imports") <(echo "$baseline_imports"))
only_baseline=$(LC_ALL=C comm -13 <(echo "$dll_imports") <(echo "$baseline_imports"))
if [ -n "$only_dll$only_baseline" ]; then
    only_dll=${only_dll//$'\n'/, } only_baseline=${only_baseline//$'\n'/, }
    fail "the baseline's imports differ from Wendaro.dll's (bench/empty_with_imports.cpp)
  only Wendaro.dll imports: ${only_dll:-none}
  only the baseline imports: ${only_baseline:-none}"
fi
echo "$baseline imports the $(wc -l <<<"$dll_imports") functions that $dll imports"
