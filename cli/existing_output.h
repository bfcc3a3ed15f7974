// An OUTPUT that already holds a file. `vizir CMD a.bmp b.bmp` cannot tell a b.bmp that it
// wrote before from a b.bmp that a glob such as `*.bmp` put there as a second input: the
// arguments and the files are the same either way. What differs is who ran the command. A
// glob that matched one file more than meant is typed at a shell prompt; a script, a Makefile
// or a program that re-runs a command over its earlier result does not type it.
//
// So a command typed at a prompt (on POSIX systems: the leader of its own process group, with
// a controlling terminal, as a job-control shell starts each command line) replaces an
// existing OUTPUT only when that file is one of its inputs (editing in place), holds nothing
// (an empty file, as `mktemp` makes), is not a regular file (a device, a FIFO), is written
// through a descriptor (`-`, /dev/stdout: the shell opened it), when -f, --force is given, or
// when the person at the terminal answers y to "replace it? [y/N]". Run by anything else, a
// command replaces its OUTPUT as cp does.
#pragma once

#include <CLI/CLI.hpp>
#include <initializer_list>
#include <string>

namespace vizir::cli {

// Adds -f, --force to `command`.
void AddForceOption(CLI::App& command, bool& force);

// Whether this process was started by a job-control shell for a command line typed at its
// prompt (false on Windows, where nothing tells).
bool TypedAtPrompt();

// Whether a command typed at a prompt would replace, at `output`, an existing file that the
// rule above keeps (asking first on the terminal); reports "vizir: OUTPUT: already exists and is
// not an input: ..." with `hint` (what to do instead) and returns true when it would. `inputs` are
// the command's inputs as given (`-` included).
bool RefuseExistingOutput(const std::string& output, std::initializer_list<std::string> inputs,
                          const std::string& hint);

}  // namespace vizir::cli
