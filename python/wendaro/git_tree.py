"""A commit's files as git stores them, whatever the clone's settings, and
the uncommitted changes of a clone's own files.

  python3 -m wendaro.git_tree export REPO COMMIT DEST
      every file of COMMIT into the new folder DEST, byte for byte the blobs
      of its tree: git archive would pass them through the clone's
      working-tree conversions (core.autocrlf, eol, the attributes files of
      the clone, of the user and of the system, filter drivers, ident,
      export-subst, export-ignore), which a rebuild must not depend on.
      Executable files get mode 0755, the others 0644; links are made as
      links; a submodule is refused.
  python3 -m wendaro.git_tree changes REPO PATH...
      a line per tracked file under the PATHs that differs from HEAD or
      untracked file there ("modified: scripts/x.sh"), escaped for a terminal

Exit codes: 0 done, 1 refused (a submodule, a name that climbs), 2 usage or git failed.
"""

import argparse
import os
import subprocess
import sys

from wendaro.messages import shown

PROGRAM = "git_tree"


class Failed(Exception):
    """git could not be asked: exit 2."""


class Refused(Exception):
    """The commit holds what a release's source cannot: exit 1."""


def git(repo, *arguments, stdin=None):
    # No pager, no replacement objects, no configuration of the user's that
    # changes what plumbing prints, and none of the clone's own commands (an
    # fsmonitor that git status would run, hooks, an external diff).
    environment = dict(os.environ, GIT_NO_REPLACE_OBJECTS="1", GIT_PAGER="cat", LC_ALL="C", GIT_CONFIG_NOSYSTEM="1",
                       GIT_TERMINAL_PROMPT="0")
    environment.pop("GIT_EXTERNAL_DIFF", None)
    result = subprocess.run(["git", "-c", "core.fsmonitor=", "-c", "core.hooksPath=/dev/null", "-c",
                             "core.untrackedCache=false", "--no-pager", "-C", repo, *arguments], input=stdin,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=environment)
    if result.returncode != 0:
        raise Failed("git %s failed: %s" % (arguments[0], shown(result.stderr.decode("utf-8", "replace").strip())))
    return result.stdout


def tree_entries(repo, commit):
    """(mode, object id, path) of every file of COMMIT's tree."""
    listing = git(repo, "ls-tree", "-r", "-z", "--full-tree", commit + "^{tree}")
    entries = []
    for record in listing.split(b"\0"):
        if not record:
            continue
        meta, _, path = record.partition(b"\t")
        mode, kind, object_id = meta.decode().split(" ")
        name = os.fsdecode(path)
        if kind != "blob":
            raise Refused("%s of commit %s is a %s, which a release's source does not hold" % (
                shown(name), commit, kind))
        if name.startswith("/") or ".." in name.split("/"):
            raise Refused("%s of commit %s climbs out of its folder" % (shown(name), commit))
        entries.append((mode, object_id, name))
    return entries


def export(repo, commit, dest):
    entries = tree_entries(repo, commit)
    # cat-file --batch gives each blob as stored: no conversion, no filter.
    request = "".join(object_id + "\n" for _, object_id, _ in entries).encode()
    out = git(repo, "cat-file", "--batch", stdin=request)
    os.makedirs(dest)
    at = 0
    for mode, object_id, name in entries:
        header_end = out.index(b"\n", at)
        header = out[at:header_end].decode().split(" ")
        if header[0] != object_id or header[1] != "blob":
            raise Failed("git cat-file answered %s for %s" % (shown(" ".join(header)), object_id))
        size = int(header[2])
        data = out[header_end + 1:header_end + 1 + size]
        at = header_end + 1 + size + 1
        path = os.path.join(dest, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if mode == "120000":
            os.symlink(os.fsdecode(data), path)
            continue
        with open(path, "xb") as file:
            file.write(data)
        os.chmod(path, 0o755 if mode == "100755" else 0o644)


def changes(repo, paths):
    listing = git(repo, "status", "--porcelain=v1", "-z", "--untracked-files=all", "--ignored=no", "--", *paths)
    lines = []
    records = listing.split(b"\0")
    index = 0
    while index < len(records):
        record = records[index]
        index += 1
        if not record:
            continue
        state, name = record[:2].decode(), os.fsdecode(record[3:])
        if state[0] in "RC":
            index += 1  # the name it came from
        what = "untracked" if state == "??" else "deleted" if "D" in state else "changed"
        lines.append("%s: %s" % (what, shown(name)))
    return lines


def main(argv=None):
    parser = argparse.ArgumentParser(prog="%s (wendaro.git_tree)" % PROGRAM, description=__doc__.split("\n\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    exporting = commands.add_parser("export", help="a commit's files as git stores them")
    exporting.add_argument("repo")
    exporting.add_argument("commit")
    exporting.add_argument("dest")
    changing = commands.add_parser("changes", help="uncommitted changes under some paths")
    changing.add_argument("repo")
    changing.add_argument("paths", nargs="+")
    arguments = parser.parse_args(argv)
    try:
        if arguments.command == "export":
            export(arguments.repo, arguments.commit, arguments.dest)
        else:
            for line in changes(arguments.repo, arguments.paths):
                print(line)
    except Refused as refusal:
        print("%s: %s" % (PROGRAM, refusal), file=sys.stderr)
        return 1
    except (Failed, OSError) as error:
        print("%s: %s" % (PROGRAM, error), file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
