#pragma once

#include <CLI/CLI.hpp>

#include "cli/cli_support.h"

namespace vizir::cli {

// vizir rescale INPUT OUTPUT --mode LETTER --amount N
void AddRescaleCommand(CLI::App& app, const GlobalOptions& global, int& exitStatus);

}  // namespace vizir::cli
