"""What the documents' tests take from the build that runs them: the
options that CTest gives (tests/docs/CMakeLists.txt)."""

import pytest


def pytest_addoption(parser):
    parser.addoption("--npm-folder", help="where scripts/setup.sh installed the workflow parser from npm")
    parser.addoption("--dll", help="this build's Wendaro.dll")
    parser.addoption("--machine", help="its processor, as python3 -m wendaro.pe names it")
    parser.addoption("--close-limit-ms", help="CLOSE_TIME_LIMIT_MS of src/appcontrol/appcontrol.h")


def required_option(request, name):
    value = request.config.getoption(name)
    if not value:
        pytest.fail("%s is not given: the test runs as its CMakeLists.txt has it" % name, pytrace=False)
    return value
