"""The processors the release serves: the rows of processors.tsv, the one home
of their facts (what each column means is that file's header).

    python3 -m wendaro.processors COLUMN [KEY_COLUMN VALUE]
        prints COLUMN of every row, one line each, or of the one row whose
        KEY_COLUMN is VALUE (exit 1 when no row has it), for the scripts
"""

import collections
import os
import sys

TABLE_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "processors.tsv")


def read(path=TABLE_FILE):
    with open(path, encoding="utf-8") as file:
        lines = [line.rstrip("\n") for line in file if line.strip() and not line.startswith("#")]
    header = lines[0].split("\t")
    row_type = collections.namedtuple("Processor", header)
    rows = []
    for line in lines[1:]:
        cells = line.split("\t")
        if len(cells) != len(header):
            raise ValueError("%s: a row of %d columns, not %d: %r" % (path, len(cells), len(header), line))
        row = row_type(*cells)
        rows.append(row._replace(pe_code=int(row.pe_code, 16), bits=int(row.bits), elf_machine=int(row.elf_machine)))
    return tuple(rows)


PROCESSORS = read()


def os_arches(processor):
    """Every os.arch of the JVMs that take the processor's DLL, its own first."""
    return (processor.os_arch,) + tuple(arch for arch in processor.also_os_arch.split(",") if arch)


def main(arguments):
    columns = PROCESSORS[0]._fields
    if len(arguments) not in (1, 3) or arguments[0] not in columns or (len(arguments) == 3 and arguments[1] not in columns):
        print("usage: python3 -m wendaro.processors COLUMN [KEY_COLUMN VALUE]; columns: " + " ".join(columns),
              file=sys.stderr)
        return 2
    rows = [row for row in PROCESSORS if len(arguments) == 1 or str(getattr(row, arguments[1])) == arguments[2]]
    for row in rows:
        print(getattr(row, arguments[0]))
    return 0 if rows else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
