#pragma once

#include <CLI/CLI.hpp>

#include "cli/cli_support.h"

namespace vizir::cli {

// vizir paste SOURCE DESTINATION OUTPUT [--left L] [--right R] [--top T] [--bottom B]
//             [--to-x X] [--to-y Y] [--key R,G,B]
void AddPasteCommand(CLI::App& app, const GlobalOptions& global, int& exitStatus);

}  // namespace vizir::cli
