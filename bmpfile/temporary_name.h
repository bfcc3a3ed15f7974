// Names for a file written beside its target before it takes the target's place.
#pragma once

#include <string>

namespace vizir {

// The folder part of `path` with its last separator ("dir/" for "dir/a.bmp"), empty for a
// bare name. On Windows a backslash separates too.
std::string DirectoryPart(const std::string& path);

// What follows the folder part: the name of the entry itself.
std::string NamePart(const std::string& path);

// The name of a temporary file beside `target`: ".NAME.XXXXXX.tmp", or ".XXXXXX.tmp" when
// `shortName` is set or the long form would pass the longest name a folder entry can have.
// XXXXXX differs between calls and processes; `attempt` counts the tries of one open, which is
// exclusive, so that a clash only costs another try.
std::string TemporaryName(const std::string& target, unsigned attempt, bool shortName);

}  // namespace vizir
