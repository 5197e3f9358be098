"""The processor table (processors.tsv) against what cannot read it: each
row's preset is a configure preset of CMakePresets.json with the row's
toolchain file, and every preset with a toolchain file is a row's.

    PYTHONPATH=SOURCE/python python3 -m pytest tests/docs/processors_test.py
"""

import json
import pathlib

import pytest

from wendaro.processors import PROCESSORS

SOURCE = pathlib.Path(__file__).resolve().parents[2]
PRESETS = {preset["name"]: preset for preset in
           json.loads((SOURCE / "CMakePresets.json").read_text(encoding="utf-8"))["configurePresets"]}


@pytest.mark.parametrize("processor", PROCESSORS, ids=[processor.folder for processor in PROCESSORS])
def test_the_rows_preset_builds_with_its_toolchain(processor):
    preset = PRESETS.get(processor.preset)
    assert preset is not None, "CMakePresets.json has no preset %s for %s" % (processor.preset, processor.folder)
    assert preset.get("toolchainFile") == "${sourceDir}/" + processor.toolchain, (
        "preset %s builds with %s, not %s" % (processor.preset, preset.get("toolchainFile"), processor.toolchain))
    assert (SOURCE / processor.toolchain).is_file(), "%s: missing" % processor.toolchain


def test_every_cross_preset_is_a_rows():
    rows = {processor.preset for processor in PROCESSORS}
    assert sorted(name for name, preset in PRESETS.items() if "toolchainFile" in preset and name not in rows) == [], (
        "presets with a toolchain file that processors.tsv does not list")
