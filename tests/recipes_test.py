#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# The README's two recipes, ImageMagick's to_raw.sh and Pillow's to_raw.py, on pictures of each kind.
"""Runs the README's two recipes, as printed there, on pictures of each kind Pillow opens in its own
mode (8-bit grey wider than square, 8-bit grey between levels, 16-bit grey, RGBA with a transparent
part, a palette with a transparent entry) and compares each texture with the one it must be.

Every picture is 16 blocks of 64 x 64 whose levels 0-15 run along the rows, a pattern no turn or
mirror maps onto itself; a transparent part must come out white, level 15.

usage: tests/recipes_test.py   (from any folder; needs ImageMagick's convert and Pillow)
"""
import os
import subprocess
import sys
import tempfile

from PIL import Image

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
from run_blocks import parse  # noqa: E402  the README's blocks, as the pages' checker reads them


def level(x, y):
    return x // 64 + 4 * (y // 64)


def picture(mode, size, value, **save):
    """A picture of the given mode and size whose pixel (x, y) is value(x, y), and how to save it."""
    image = Image.new(mode, size)
    image.putdata([value(x, y) for y in range(size[1]) for x in range(size[0])])
    return image, save


def palette_picture():
    image, save = picture("P", (256, 256), level, transparency=9)
    image.putpalette([channel for k in range(16) for channel in (17 * k,) * 3])
    return image, save


# Name, the picture, and the level each block must have where it differs from level(x, y).
CASES = [
    ("8-bit grey, wider than square: its middle square kept",
     picture("L", (512, 256), lambda x, y: 17 * level(x - 128, y) if 128 <= x < 384 else 51), {}),
    ("8-bit grey between levels: the nearest level",
     picture("L", (256, 256), lambda x, y: 17 * level(x, y) + (8 if level(x, y) % 2 == 0 else -8)), {}),
    ("16-bit grey", picture("I;16", (256, 256), lambda x, y: 4369 * level(x, y)), {}),
    ("RGBA, block 5 transparent: on white",
     picture("RGBA", (256, 256),
             lambda x, y: (0, 0, 0, 0) if level(x, y) == 5 else (17 * level(x, y),) * 3 + (255,)), {5: 15}),
    ("palette, entry 9 transparent: on white", palette_picture(), {9: 15}),
]


def recipes(readme):
    """The README's recipes by the file each is saved as, and how each is run."""
    blocks, faults = parse(readme)
    if faults:
        sys.exit("\n".join(faults))
    saved = {block.file: block.text for block in blocks if block.file}
    return [("to_raw.sh", saved["to_raw.sh"], ["sh"]), ("to_raw.py", saved["to_raw.py"], [sys.executable])]


def main():
    passed = failed = 0
    with tempfile.TemporaryDirectory() as scratch:
        runs = []
        for name, text, interpreter in recipes(os.path.join(ROOT, "README.md")):
            with open(os.path.join(scratch, name), "w", encoding="utf-8") as f:
                f.write(text)
            runs.append((name, interpreter + [os.path.join(scratch, name)]))
        for number, (case, (image, save), changed) in enumerate(CASES):
            source = os.path.join(scratch, f"picture{number}.png")
            image.save(source, **save)
            want = bytes(17 * changed.get(level(x, y), level(x, y)) for y in range(256) for x in range(256))
            for name, command in runs:
                raw = os.path.join(scratch, f"picture{number}-{name}.raw")
                done = subprocess.run(command + [source, raw], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                got = open(raw, "rb").read() if done.returncode == 0 and os.path.exists(raw) else b""
                if got == want:
                    passed += 1
                    print(f"ok      {name}: {case}")
                    continue
                failed += 1
                wrong = [i for i in range(len(want)) if i >= len(got) or got[i] != want[i]]
                first = wrong[0] if wrong else len(want)
                print(f"FAILED  {name}: {case}: {len(got)} bytes, {len(wrong)} texels wrong, the first at row "
                      f"{first // 256}, column {first % 256}: {got[first] if first < len(got) else 'none'} "
                      f"where {want[first] if first < len(want) else 'none'} was due\n"
                      f"{done.stdout.decode('utf-8', 'replace')}")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
