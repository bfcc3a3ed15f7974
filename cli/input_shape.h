// An input as a batch's memory estimate sees it: its first bytes, read just before its job
// starts.
#pragma once

#include <cstddef>
#include <string>

namespace vizir::cli {

struct InputShape {
    // The input is a regular file and its start was read: `start` holds its first bytes (the
    // whole file when it is shorter), more than the longest headers and masks. False when its
    // shape is unknown until its job reads it.
    bool known = false;
    std::byte start[256] = {};
    std::size_t startCount = 0;
    bool outputIsFile = true;  // the output is a regular file or does not exist yet
};

// Reads the start of `input` when it is a regular file; anything else (a pipe, a FIFO, a
// device) is only looked up, so that its job is the one reader of its bytes, and comes back
// unknown. `outputIsFile` is copied into the shape. Stops at an interruption.
InputShape ReadShape(const std::string& input, bool outputIsFile);

}  // namespace vizir::cli
