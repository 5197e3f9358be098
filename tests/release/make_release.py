"""The release that the release tests read: scripts/release.sh, without
signing, on a throwaway repository of the checked-out tree (release_helpers), made
once per test run (the release_made fixture).

  tests/release/make_release.py SOURCE SHARED VERSION

SHARED/repo is the repository, tagged v<VERSION> on its last commit (one that
changes no file of the release); SHARED/dist holds what release.sh published;
SHARED/release.log its messages; SHARED/commit the released commit.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import release_helpers  # noqa: E402

source, shared, version = sys.argv[1:4]
release_helpers.fresh_work_folder(shared)
repo = os.path.join(shared, "repo")
commit = release_helpers.throwaway_repo(source, repo, version)
status, output = release_helpers.run([os.path.join(repo, "scripts", "release.sh"), os.path.join(shared, "dist")],
                                 env=release_helpers.clean_environment(WENDARO_RELEASE_WORK=os.path.join(shared, "work")))
with open(os.path.join(shared, "release.log"), "w") as log:
    log.write(output)
with open(os.path.join(shared, "commit"), "w") as file:
    file.write(commit + "\n")
if status != 0:
    print(output, file=sys.stderr)
    sys.exit("release.sh failed with exit code %d" % status)
print("Wendaro-%s.zip of commit %s, shared by the release tests" % (version, commit))
