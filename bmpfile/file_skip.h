#pragma once

#include <cstdint>
#include <cstdio>

namespace vizir {

// Moves `count` bytes forward in `file`, as reading and discarding them
// would: by seeking where the file allows it, otherwise by reading in
// bounded pieces. Never allocates in proportion to `count`. Does nothing
// once the file has ended or a read of it has failed; a read that fails here
// sets the file's error indicator (see ByteSource::Error).
void SkipBytes(std::FILE* file, std::int64_t count);

}  // namespace vizir
