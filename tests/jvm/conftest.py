"""What the JVM check's test takes from the build that runs it, as
tests/jvm/CMakeLists.txt gives it."""


def pytest_addoption(parser):
    parser.addoption("--java", help="the JVM that runs the check")
    parser.addoption("--jar", help="wendaro-check.jar, built by its one recipe")
    parser.addoption("--library-dir", help="the folder of the host build's libWendaro.so")
    parser.addoption("--natives-only", help="a library of the same build that is not it (libwinsim.so)")
    parser.addoption("--classes", help="the JVM tests' classes, LateLibraryPath among them")
