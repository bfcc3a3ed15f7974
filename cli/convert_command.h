#pragma once

#include <CLI/CLI.hpp>

#include "cli/cli_support.h"

namespace vizir::cli {

// vizir convert INPUT OUTPUT --depth N [--gray] [--dpi H[,V]]
void AddConvertCommand(CLI::App& app, const GlobalOptions& global, int& exitStatus);

}  // namespace vizir::cli
