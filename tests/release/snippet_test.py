"""The user README's build snippets as printed: its Maven POM and Gradle
script ("From a Maven repository" of the shipped README.md), with the version
and the repository's folder filled in as the README says and nothing else,
each run by the command lines the README gives after it, offline, against the
shared release's Maven zip unpacked: Debian's Maven 3.8.7 (its local
repository /usr/share/maven-repo for the plugins, tests/release/maven/
settings.xml) and Debian's Gradle 4.4.1 (--offline, a GRADLE_USER_HOME of
the test's own, no daemon). Each command, and one more per processor that
no command names, must copy into the build's folder the DLL of the processor
it names (wendaro.arch, wendaroArch, else the os.arch of this JVM), byte for
byte the release zip's.

Each run is a case, named test_ and its command's words
(test_maven_mvn_o_daether_offline_protocols_file_package); the runs are made
once, three at a time, before the cases look at them. unittest's options
follow the arguments:

  tests/release/snippet_test.py SOURCE DIST WORK VERSION [-v] [-k PATTERN]
"""

import concurrent.futures
import os
import re
import shlex
import shutil
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import release_helpers  # noqa: E402
from named_cases import run_cases  # noqa: E402  (release_helpers puts tests/ on the path)
from wendaro.release_dlls import JVM_OS_ARCH  # noqa: E402

source, dist, work = (os.path.abspath(argument) for argument in sys.argv[1:4])
version = sys.argv[4]
name = "Wendaro-" + version
release_helpers.fresh_work_folder(work)
# The consumer test's Maven settings, without their <offline>: the README's
# commands say themselves whether Maven runs offline (-o). Every repository is
# a folder, so no network is asked either way.
with open(os.path.join(source, "tests", "release", "maven", "settings.xml"), encoding="utf-8") as file:
    SETTINGS_TEXT = file.read()
assert "<offline>true</offline>" in SETTINGS_TEXT, "tests/release/maven/settings.xml is not offline"
SETTINGS = os.path.join(work, "settings.xml")
with open(SETTINGS, "w", encoding="utf-8") as file:
    file.write(SETTINGS_TEXT.replace("<offline>true</offline>", "", 1))
# What the README asks its reader to fill in, each once in its block.
VERSION_PLACEHOLDER = "x.y.z"
REPOSITORY_PLACEHOLDER = "file:///C:/wendaro-repository"
POM_NS = "http://maven.apache.org/POM/4.0.0"

release_members = {entry.partition("/")[2]: data
                   for entry, _, data in release_helpers.read_zip(os.path.join(dist, name + ".zip"))}
readme = release_members.get("README.md", b"").decode("utf-8")
repository = os.path.join(work, "repository")
with zipfile.ZipFile(os.path.join(dist, name + "-maven.zip")) as archive:
    archive.extractall(repository)
# The os.arch of the JVM that runs Maven and Gradle here.
JVM_ARCH = release_helpers.run(["java", "-XshowSettings:properties", "-version"])[1]
JVM_ARCH = re.search(r"^\s*os\.arch = (\S+)$", JVM_ARCH, re.M).group(1)
FOLDER_OF_ARCH = {arch: folder for folder, arch in JVM_OS_ARCH.items()}


def snippet(language, tool):
    """The README's block of LANGUAGE and the command lines of TOOL in the sh
    block after it, or why there are none."""
    found = re.search(r"^```%s\n(.*?)^```\n(.*?)^```sh\n(.*?)^```$" % language, readme, re.M | re.S)
    if found is None:
        return None, [], "the README has no %s block with a sh block of %s commands after it" % (language, tool)
    commands = [shlex.split(line, comments=True) for line in found.group(3).split("\n")
                if line.startswith(tool + " ")]
    block = found.group(1)
    for placeholder in (VERSION_PLACEHOLDER, REPOSITORY_PLACEHOLDER):
        if block.count(placeholder) != 1:
            return None, [], "the README's %s block holds %s %d times, not once" % (language, placeholder,
                                                                                     block.count(placeholder))
    block = block.replace(VERSION_PLACEHOLDER, version).replace(REPOSITORY_PLACEHOLDER, "file://" + repository)
    return block, commands, None if commands else "the README gives no %s command" % tool


POM, MAVEN_COMMANDS, MAVEN_PROBLEM = snippet("xml", "mvn")
GRADLE_SCRIPT, GRADLE_COMMANDS, GRADLE_PROBLEM = snippet("groovy", "gradle")


def arch_of(command, option):
    """The os.arch that COMMAND names with OPTION (-Dwendaro.arch=...), else
    this JVM's."""
    named = [word[len(option):] for word in command if word.startswith(option)]
    return named[-1] if named else JVM_ARCH


def maven_run(folder, command):
    with open(os.path.join(folder, "pom.xml"), "w", encoding="utf-8") as file:
        file.write('<project xmlns="%s">\n<modelVersion>4.0.0</modelVersion>\n<groupId>test.snippet</groupId>\n'
                   "<artifactId>app</artifactId>\n<version>1</version>\n<packaging>pom</packaging>\n%s</project>\n"
                   % (POM_NS, POM))
    # The test's own: Debian's repository for the plugins, a local repository
    # of its own, batch mode.
    full = command[:1] + ["-B", "-s", SETTINGS, "-Dmaven.repo.local=" + os.path.join(folder, "local")] + command[1:]
    return release_helpers.run(full, cwd=folder), os.path.join(folder, "target", "app", "Wendaro.dll")


def gradle_run(folder, command):
    with open(os.path.join(folder, "build.gradle"), "w", encoding="utf-8") as file:
        file.write(GRADLE_SCRIPT)
    with open(os.path.join(folder, "settings.gradle"), "w", encoding="utf-8") as file:
        file.write("rootProject.name = 'app'\n")
    # Offline in any case, no daemon left behind, nothing of the user's.
    environment = release_helpers.clean_environment(GRADLE_USER_HOME=os.path.join(folder, "gradle-home"))
    full = command[:1] + ["--offline", "--no-daemon", "--stacktrace"] + command[1:]
    return release_helpers.run(full, cwd=folder, env=environment), os.path.join(folder, "build", "app", "Wendaro.dll")


def rows():
    """(label, runner, command, os.arch): the README's commands, then the
    processors that none of them names, by the last command's form."""
    every = []
    for tool, runner, commands, option in (("maven", maven_run, MAVEN_COMMANDS, "-Dwendaro.arch="),
                                           ("gradle", gradle_run, GRADLE_COMMANDS, "-PwendaroArch=")):
        named = set()
        for command in commands:
            every.append(("%s %s" % (tool, " ".join(command)), runner, command, arch_of(command, option)))
            named.add(arch_of(command, option))
        for arch in sorted(set(FOLDER_OF_ARCH) - named):
            if commands:
                command = commands[-1][:-1] + [option + arch] + commands[-1][-1:]
                every.append(("%s %s, %s" % (tool, " ".join(commands[-1]), arch), runner, command, arch))
    return every


ROWS = rows()


class Snippets(release_helpers.CheckedCase):
    """The README's blocks and commands, and each run of them."""
    results = {}

    @classmethod
    def setUpClass(cls):
        def made(indexed):
            index, (label, runner, command, _) = indexed
            folder = os.path.join(work, "run%d" % index)
            os.makedirs(folder)
            return label, runner(folder, command)

        with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
            cls.results = dict(pool.map(made, enumerate(ROWS)))

    def test_readme_snippets(self):
        for problem in (MAVEN_PROBLEM, GRADLE_PROBLEM):
            self.check(problem is None, problem)
        # Both name their lowest versions and the offline setting they need.
        self.check("Gradle 4.4 and later" in readme, "the README names no lowest Gradle version")
        self.check(any("-o" in command and "-Daether.offline.protocols=file" in command
                       for command in MAVEN_COMMANDS), "the README gives no offline Maven command that works")


def run_case(row):
    label, _, command, arch = row

    def case(self):
        (status, output), copied = self.results[label]
        folder = FOLDER_OF_ARCH.get(arch)
        if not self.check(status == 0, "%s: exit %d\n%s" % (" ".join(command), status, output[-3000:])):
            return
        data = None
        if os.path.isfile(copied):
            with open(copied, "rb") as file:
                data = file.read()
        self.check(folder is not None and data == release_members.get(folder + "/Wendaro.dll"),
                   "%s: %s is %s the release zip's %s/Wendaro.dll (os.arch %s)"
                   % (" ".join(command), os.path.relpath(copied, work), "missing, not" if data is None else "not",
                      folder, arch))
    return case


release_helpers.add_row_cases(Snippets, ROWS, run_case)


if __name__ == "__main__":
    status = run_cases(4, lambda result: "%s: the README's Maven POM and Gradle script, as printed, copied each "
                       "processor's DLL offline, byte for byte the zip's (%d runs)" % (name, len(ROWS)))
    if status == 0:
        shutil.rmtree(work)
    sys.exit(status)
