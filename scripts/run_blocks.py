#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Runs the commands and code blocks of Markdown pages as printed, in a scratch copy of the tree.
"""Runs the fenced blocks of Markdown pages, in order, in a scratch copy of the tree.

Every fenced block must follow a marker line (blank lines between are allowed):

  <!-- ci: native -->                 run in the native stage
  <!-- ci: wine -->                   run in the Wine stage
  <!-- ci: qemu -->                   run in the qemu stage
  <!-- ci: skip REASON -->            never run; the reason is required
  <!-- ci: native file=PATH -->       not run: saved as PATH (relative to the
                                      tree's root) for the blocks after it

A block of sh, bash or shell runs as one `bash -euo pipefail` script in the
tree's root. A console block holds commands after "$ " (a line ending in "\\"
goes on in the next) each followed by the output it must print exactly; a line
"..." stands for any lines. Any other block needs file=. Only the blocks of the
stage asked for run; the others are still checked for a marker. Blocks of all
the pages share one scratch tree, a copy of the files git knows (untracked ones
not ignored included) committed into a fresh repository, with HOME inside it,
so that what one block builds or installs the next one finds. Links to files
of the tree are checked in every stage.

usage: scripts/run_blocks.py [--stage native|wine|qemu] [--keep] PAGE.md...
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

STAGES = ("native", "wine", "qemu")
SHELLS = ("sh", "bash", "shell")
MARKER = re.compile(r"^<!--\s*ci:\s*(.*?)\s*-->\s*$")
FENCE = re.compile(r"^(```+|~~~+)\s*([\w+-]*)\s*$")
LINK = re.compile(r"\]\(([^)\s]+)\)")
TIMEOUT = 3600


class Block:
    def __init__(self, page, line, language, text, marker):
        self.page, self.line, self.language, self.text = page, line, language, text
        self.stage, self.file, self.reason = None, None, None
        words = marker.split()
        if words and words[0] == "skip":
            self.stage, self.reason = "skip", " ".join(words[1:])
            return
        for word in words:
            if word in STAGES and self.stage is None:
                self.stage = word
            elif word.startswith("file=") and self.file is None:
                self.file = word[len("file="):]
            else:
                self.stage = "bad"

    def where(self):
        return f"{self.page}:{self.line}"


def parse(page):
    """The blocks of a page, and its faults (a block without a valid marker, an open fence)."""
    blocks, faults = [], []
    with open(page, encoding="utf-8") as f:
        lines = f.read().split("\n")
    marker, i = None, 0
    while i < len(lines):
        line = lines[i]
        m = MARKER.match(line)
        if m:
            marker = m.group(1)
            i += 1
            continue
        fence = FENCE.match(line)
        if fence:
            closing, start = fence.group(1), i + 1
            j = start
            while j < len(lines) and lines[j].strip() != closing:
                j += 1
            if j == len(lines):
                faults.append(f"{page}:{i + 1}: a block that is never closed")
                break
            block = Block(page, i + 1, fence.group(2), "\n".join(lines[start:j]) + "\n", marker or "")
            if marker is None:
                faults.append(f"{block.where()}: a block without a <!-- ci: ... --> marker before it")
            elif block.stage in (None, "bad"):
                faults.append(f"{block.where()}: a marker that is not native, wine, qemu, skip REASON "
                              f"or one of the first three with file=PATH: '{marker}'")
            elif block.stage == "skip" and not block.reason:
                faults.append(f"{block.where()}: a skipped block without its reason")
            elif block.stage != "skip" and block.file is None and block.language not in SHELLS + ("console",):
                faults.append(f"{block.where()}: a {block.language or 'plain'} block runs only as a file: "
                              "give file=PATH and build or run it in a block after it")
            blocks.append(block)
            marker, i = None, j + 1
            continue
        if line.strip():
            marker = None
        i += 1
    return blocks, faults


def broken_links(page, root):
    """Links of a page to files of the tree that do not exist."""
    faults = []
    base = os.path.dirname(os.path.abspath(page))
    with open(page, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            for target in LINK.findall(line):
                if re.match(r"^[a-z]+:", target) or target.startswith("#"):
                    continue
                path = os.path.normpath(os.path.join(base, target.split("#")[0]))
                if not path.startswith(root) or not os.path.exists(path):
                    faults.append(f"{page}:{number}: a link to {target}, which the tree does not hold")
    return faults


def console_steps(text):
    """The commands of a console block, each with the lines it must print."""
    steps, command, output = [], None, []
    lines = text.split("\n")[:-1]
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith("$ "):
            if command is not None:
                steps.append((command, output))
            command, output = line[2:], []
            while command.endswith("\\") and i + 1 < len(lines):
                i += 1
                command = command[:-1] + "\n" + lines[i]
        elif command is None:
            raise ValueError("a console block must begin with a command after '$ '")
        else:
            output.append(line)
        i += 1
    if command is not None:
        steps.append((command, output))
    return steps


def matches(expected, got):
    """Whether the printed lines are the expected ones, "..." standing for any lines."""
    if not expected:
        return not got
    if expected[0] == "...":
        return any(matches(expected[1:], got[k:]) for k in range(len(got) + 1))
    return bool(got) and got[0] == expected[0] and matches(expected[1:], got[1:])


def run(command, tree, env):
    done = subprocess.run(["bash", "-euo", "pipefail", "-c", command], cwd=tree, env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=TIMEOUT)
    return done.returncode, done.stdout.decode("utf-8", "replace")


def run_block(block, tree, env):
    """None when the block did as printed, else what went wrong."""
    if block.file:
        path = os.path.join(tree, block.file)
        os.makedirs(os.path.dirname(path) or tree, exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(block.text)
        return None
    if block.language in SHELLS:
        status, output = run(block.text, tree, env)
        return None if status == 0 else f"exit status {status}; it printed:\n{output}"
    for command, expected in console_steps(block.text):
        status, output = run(command, tree, env)
        got = output.split("\n")
        if got and got[-1] == "":
            got.pop()
        if status != 0 or not matches(expected, got):
            return (f"$ {command}\nexit status {status}; it printed:\n{output}"
                    f"--- where the page shows:\n" + "\n".join(expected) + "\n")
    return None


def scratch_tree(root):
    """A copy of the files git knows, untracked ones not ignored included, as a fresh repository."""
    scratch = tempfile.mkdtemp(prefix="cart2polar-blocks-")
    tree = os.path.join(scratch, "cart2polar")
    listed = subprocess.run(["git", "-C", root, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                            check=True, stdout=subprocess.PIPE).stdout.decode().split("\0")
    for name in filter(None, listed):
        source = os.path.join(root, name)
        if not os.path.lexists(source):
            continue  # deleted in the tree, not yet in the index
        target = os.path.join(tree, name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(source, target, follow_symlinks=False)
    git = ["git", "-C", tree, "-c", "user.name=run_blocks", "-c", "user.email=run_blocks@localhost"]
    subprocess.run(["git", "init", "-q", tree], check=True)
    subprocess.run(git + ["add", "-A"], check=True)
    subprocess.run(git + ["commit", "-q", "-m", "the tree whose pages are checked"], check=True)
    os.makedirs(os.path.join(scratch, "home"))
    return scratch, tree


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--stage", choices=STAGES, default="native")
    parser.add_argument("--keep", action="store_true", help="keep the scratch tree and say where it is")
    parser.add_argument("pages", nargs="+")
    args = parser.parse_args()
    root = subprocess.run(["git", "rev-parse", "--show-toplevel"], check=True, stdout=subprocess.PIPE,
                          cwd=os.path.dirname(os.path.abspath(__file__))).stdout.decode().strip()

    blocks, faults = [], []
    for page in args.pages:
        found, page_faults = parse(page)
        blocks += found
        faults += page_faults + broken_links(page, root)
    if faults:
        print("\n".join(faults))
        return 1

    scratch, tree = scratch_tree(root)
    # cmake --build takes its parallel jobs from the environment, the pages' commands as printed.
    env = dict(os.environ, HOME=os.path.join(scratch, "home"))
    env.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 1))
    failed = False
    try:
        for block in blocks:
            if block.stage == "skip":
                print(f"skipped  {block.where()} ({block.language}): {block.reason}")
                continue
            if block.stage != args.stage:
                print(f"other    {block.where()} ({block.language}): the {block.stage} stage")
                continue
            print(f"running  {block.where()} ({block.language}{', saved as ' + block.file if block.file else ''})",
                  flush=True)
            fault = run_block(block, tree, env)
            if fault:
                print(f"FAILED   {block.where()}:\n{block.text}--- {fault}")
                failed = True
                break
    finally:
        if args.keep:
            print(f"scratch tree kept: {tree}")
        else:
            shutil.rmtree(scratch)
    if failed:
        return 1
    print(f"{args.stage}: every block of the stage did as printed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
