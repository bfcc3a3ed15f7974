#pragma once

#include <CLI/CLI.hpp>

#include "cli/cli_support.h"

namespace vizir::cli {

// vizir highlight INPUT OUTPUT --percent P [--x X] [--y Y] [--x-span XS] [--y-span YS]
void AddHighlightCommand(CLI::App& app, const GlobalOptions& global, int& exitStatus);

}  // namespace vizir::cli
