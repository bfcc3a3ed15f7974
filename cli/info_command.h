#pragma once

#include <CLI/CLI.hpp>

#include "cli/cli_support.h"

namespace vizir::cli {

// vizir info FILE [--json]
void AddInfoCommand(CLI::App& app, const GlobalOptions& global, int& exitStatus);

}  // namespace vizir::cli
