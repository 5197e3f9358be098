# The project's Python tests are pytest's, run by Debian's python3 with
# python3-pytest and python3-pefile: a python3 earlier on the PATH without
# them (a virtual environment, say) is passed over.
#
#   wendaro_add_pytest(NAME FILE [LABELS ...] [TIMEOUT SECONDS] [ARGS ...])
#
# adds the CTest test NAME that runs pytest over FILE with ARGS (the test's
# own options, which its conftest.py declares), python/ on the module path,
# no byte code or cache written into the source tree, and pytest's temporary
# folders under this build's folder, one per test.
include_guard(GLOBAL)

function(wendaro_python_has_test_modules result candidate)
    execute_process(COMMAND ${candidate} -c "import pytest, pefile" RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
    if(NOT status EQUAL 0)
        set(${result} FALSE PARENT_SCOPE)
    endif()
endfunction()
find_program(WENDARO_PYTEST_PYTHON python3 VALIDATOR wendaro_python_has_test_modules)
if(NOT WENDARO_PYTEST_PYTHON)
    message(FATAL_ERROR "no python3 with the pytest and pefile modules on the PATH: "
                        "install Debian's python3-pytest and python3-pefile (scripts/setup.sh does)")
endif()

function(wendaro_add_pytest name file)
    cmake_parse_arguments(PARSE_ARGV 2 test "" "TIMEOUT" "LABELS;ARGS")
    add_test(NAME ${name}
             COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${PROJECT_SOURCE_DIR}/python PYTHONDONTWRITEBYTECODE=1
                     ${WENDARO_PYTEST_PYTHON} -m pytest -p no:cacheprovider -rfEs --rootdir=${PROJECT_SOURCE_DIR}
                     --basetemp=${CMAKE_CURRENT_BINARY_DIR}/${name}.pytest ${file} ${test_ARGS})
    if(NOT test_TIMEOUT)
        set(test_TIMEOUT 120)
    endif()
    set_tests_properties(${name} PROPERTIES LABELS "${test_LABELS}" TIMEOUT ${test_TIMEOUT})
endfunction()
