"""The DLL that the PE check's tests take, as CTest gives it (tests/pe/CMakeLists.txt)."""

from wendaro import pe


def pytest_addoption(parser):
    parser.addoption("--machine", required=True, choices=sorted(pe.MACHINES), help="the DLL's processor")
    parser.addoption("--dll", required=True, help="this build's Wendaro.dll")
