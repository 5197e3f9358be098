"""The DLLs of a release, the one list that the release, its proof and the
documents' test read: the CMake preset that builds each, the folder of the
zip it ships in, and the processor that the PE check expects of it."""

RELEASE_DLLS = (
    # (preset, folder in the zip, PE machine)
    ("win32", "x86", "i386"),
    ("win64", "x64", "AMD64"),
    ("winarm64", "arm64", "ARM64"),
)

# What a JVM that takes each DLL reports as os.arch, by folder of the zip: the
# DLL's Maven classifier is windows-<os.arch> (python/wendaro/maven_repo.py),
# so that a build computes it from the JVM's own property.
JVM_OS_ARCH = {"x86": "x86", "x64": "amd64", "arm64": "aarch64"}
