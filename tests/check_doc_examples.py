#!/usr/bin/env python3
"""Compiles and runs every example in the README and docs/ so that none of them rots.

Fenced blocks are taken by their language:
  cpp      compiled against the library and run (a block without main() is wrapped in one)
  c        compiled against the module's C header and run when it has main()
  sh       every line that starts with "vizir " runs and must exit 0 (other lines, such as
           the set-up commands, are left to CI); a block marked "sh no-run" is skipped
The examples run in a scratch folder holding the bundled sample as in.bmp, photo.bmp and
examples/sample.bmp.
"""
import argparse
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

FENCE = re.compile(r"^```([a-z+]*)([^\n]*)\n(.*?)^```", re.S | re.M)


def blocks(path):
    text = open(path, encoding="utf-8").read()
    for match in FENCE.finditer(text):
        line = text.count("\n", 0, match.start()) + 1
        yield match.group(1), match.group(2).strip(), match.group(3), line


def scratch(source):
    work = tempfile.mkdtemp(prefix="vizir-doc-")
    os.makedirs(os.path.join(work, "examples"))
    sample = os.path.join(source, "examples", "sample.bmp")
    for name in ("in.bmp", "photo.bmp", "examples/sample.bmp", "a.bmp", "b.bmp", "logo.bmp"):
        shutil.copy(sample, os.path.join(work, name))
    os.makedirs(os.path.join(work, "out"))
    return work


def run(command, cwd, env=None):
    result = subprocess.run(command, cwd=cwd, env=env, capture_output=True, text=True)
    return result.returncode, result.stdout + result.stderr


def check_cpp(code, args, work):
    if "int main" not in code:
        lines = code.splitlines()
        includes = [l for l in lines if l.startswith("#include")]
        body = [l for l in lines if not l.startswith("#include")]
        code = "\n".join(["#include <iostream>"] + includes + ["int main() {"] + body +
                         ["return 0;", "}"]) + "\n"
    source = os.path.join(work, "example.cpp")
    open(source, "w").write(code)
    binary = os.path.join(work, "example")
    status, output = run(["g++", "-std=c++20", "-Wall", "-Wno-unused", "-I", args.shim,
                          "-I", args.source, source, os.path.join(args.build, "lib", "libvizir.a"),
                          "-pthread", "-o", binary], work)
    if status != 0:
        return "does not compile:\n" + code + "\n" + output
    status, output = run([binary], work)
    return None if status == 0 else "exits with %d:\n%s" % (status, output)


def check_c(code, args, work):
    source = os.path.join(work, "example.c")
    open(source, "w").write(code)
    if "int main" not in code:
        status, output = run(["gcc", "-std=c11", "-fsyntax-only", "-I", args.shim, "-include",
                              "vizir/highlight/vizir_export.h", source], work)
        return None if status == 0 else "does not compile:\n" + output
    binary = os.path.join(work, "example_c")
    lib = os.path.join(args.build, "lib")
    status, output = run(["gcc", "-std=c11", "-I", args.shim, source, "-L", lib,
                          "-lViziridODIZuvorezuz", "-Wl,-rpath," + lib, "-o", binary], work)
    return None if status == 0 else "does not compile:\n" + output


def check_sh(code, args, work):
    env = dict(os.environ, PATH=os.path.join(args.build, "bin") + os.pathsep + os.environ["PATH"])
    for line in code.splitlines():
        line = line.strip()
        if line.startswith("$ "):
            line = line[2:]
        if not line.startswith("vizir "):
            continue
        status, output = run(["bash", "-c", line], work, env)
        if status != 0:
            return "`%s` exits with %d:\n%s" % (line, status, output)
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    args = parser.parse_args()
    documents = [os.path.join(args.source, "README.md")]
    docs = os.path.join(args.source, "docs")
    documents += sorted(os.path.join(docs, f) for f in os.listdir(docs) if f.endswith(".md"))
    shim = tempfile.mkdtemp(prefix="vizir-include-")
    os.symlink(args.source, os.path.join(shim, "vizir"))
    args.shim = shim
    checkers = {"cpp": check_cpp, "c": check_c, "sh": check_sh}
    failures = 0
    checked = 0
    for document in documents:
        for language, marks, code, line in blocks(document):
            if language not in checkers or "no-run" in marks:
                continue
            work = scratch(args.source)
            problem = checkers[language](code, args, work)
            shutil.rmtree(work, ignore_errors=True)
            checked += 1
            where = "%s:%d" % (os.path.relpath(document, args.source), line)
            if problem:
                failures += 1
                print("FAIL %s (%s): %s" % (where, language, problem))
            else:
                print("ok   %s (%s)" % (where, language))
    shutil.rmtree(shim, ignore_errors=True)
    print("%d examples checked, %d failed" % (checked, failures))
    return 1 if failures or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
