// Warnings about a save that succeeded but could not keep everything of the file it replaced.
#pragma once

#include <string>

#include "image/codec_result.h"

namespace vizir::cli {

// "vizir: PATH: warning: could not keep the group NAME (reason): the group's permissions were
// cleared" when the new file could not be given the replaced file's group; nothing otherwise.
void ReportSaveWarnings(const std::string& path, const SaveResult& result);

}  // namespace vizir::cli
