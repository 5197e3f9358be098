"""The DLLs of a release, the one list that the release, its proof and the
documents' test read: the CMake preset that builds each, the folder of the
zip it ships in, and the processor that the PE check expects of it, one for
each processor of processors.tsv (wendaro.processors)."""

from wendaro.processors import PROCESSORS

RELEASE_DLLS = tuple((processor.preset, processor.folder, processor.pe_machine) for processor in PROCESSORS)

# What a JVM that takes each DLL reports as os.arch, by folder of the zip: the
# DLL's Maven classifier is windows-<os.arch> (python/wendaro/maven_repo.py),
# so that a build computes it from the JVM's own property.
JVM_OS_ARCH = {processor.folder: processor.os_arch for processor in PROCESSORS}
