"""ExitSigtest's time limit as the user README, its home for users, writes it
out ("20 seconds", "20-second"), against CLOSE_TIME_LIMIT_MS of
src/appcontrol/appcontrol.h, which CTest reads and gives (--close-limit-ms).
Every other timing of the README uses the unit's symbol ("137 s"), so every
figure written out in seconds is the limit.

    PYTHONPATH=SOURCE/python python3 -m pytest tests/docs/close_limit_test.py --close-limit-ms 20000
"""

import pathlib
import re

from conftest import required_option

README = pathlib.Path(__file__).resolve().parents[2] / "docs" / "user-readme.md"
WRITTEN_OUT = re.compile(r"([0-9]+)[ \n*]*(?:-second| seconds?)\b")


def test_the_readme_writes_out_the_close_limit(request):
    limit_ms = int(required_option(request, "--close-limit-ms"))
    figures = [int(figure) for figure in WRITTEN_OUT.findall(README.read_text(encoding="utf-8"))]
    assert figures, "the user README states no time limit in seconds; expected %d" % (limit_ms // 1000)
    assert set(figures) == {limit_ms // 1000}, (
        "the user README writes out %s seconds; CLOSE_TIME_LIMIT_MS is %d" % (sorted(set(figures)), limit_ms))
