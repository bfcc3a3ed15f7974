// Which targets a save replaces through a rename, so that the input may still be read while
// the new file is written: a streamed pass writes only into such a target.
#pragma once

namespace vizir {

// Whether `path` is a regular file or names nothing yet: a save writes a new file beside it
// and moves it over the name. Anything else (a folder, a device, a FIFO) is written in place,
// so it could be the very file still being read.
bool ReplacedByRename(const char* path);

}  // namespace vizir
