#!/usr/bin/env python3
"""Checks the man page for words that run together when it is rendered.

The alternating font macros (.BR, .IR, .BI, .IB, .RB, .RI) join their arguments without
spaces, so a sentence written after them runs into one word ("rle.Everyresultiswritten").
Two checks catch it: no such macro has a plain word among its arguments after the second,
and, where `man` is installed, the page rendered 80 columns wide has no run of 20 or more
letters."""

import os
import re
import shlex
import subprocess
import sys

MACROS = (".BR", ".IR", ".BI", ".IB", ".RB", ".RI")


def macro_faults(path):
    faults = []
    with open(path, encoding="utf-8") as page:
        for number, line in enumerate(page, 1):
            words = line.split(None, 1)
            if not words or words[0] not in MACROS or len(words) < 2:
                continue
            try:
                arguments = shlex.split(words[1].replace("\\", "\\\\"))
            except ValueError as error:
                faults.append(f"{path}:{number}: cannot split the arguments ({error})")
                continue
            sentence = [a for a in arguments[2:] if re.fullmatch(r"[A-Za-z][a-z]+[.,;:]?", a)]
            if sentence:
                faults.append(
                    f"{path}:{number}: {words[0]} joins its arguments without spaces, but "
                    f"{' '.join(sentence)} read as words of a sentence: {line.strip()}")
    return faults


def rendered_faults(path):
    env = dict(os.environ, MANWIDTH="80", MAN_KEEP_FORMATTING="0")
    try:
        text = subprocess.run(["man", "-l", path], env=env, capture_output=True, text=True,
                              check=True).stdout
    except (OSError, subprocess.CalledProcessError) as error:
        print(f"man cannot render the page here ({error}); only the macros are checked")
        return []
    text = re.sub(r".\x08", "", text)  # overstrikes, where the pager's formatting is kept
    return [f"rendered line {n}: letters run together: {m.group(0)!r} in {line.strip()!r}"
            for n, line in enumerate(text.splitlines(), 1)
            for m in re.finditer(r"[A-Za-z]{20,}", line)]


def main():
    path = sys.argv[1]
    faults = macro_faults(path) + rendered_faults(path)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
