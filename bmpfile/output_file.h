// A file written beside its target and moved over it only when every byte
// reached the disk, so that a failed or interrupted save never leaves a
// partial file in place of what was there.
//
// - The replacement keeps the permission bits (and, where allowed, the owner)
//   of the file it replaces; a symbolic link is followed and the file it
//   names is replaced, the link stays.
// - An existing target the caller may not write is refused as opening it
//   would be, and a directory is refused.
// - A target that is not a regular file (a device such as /dev/null or
//   /dev/full, a FIFO) is written directly.
// - The temporary file is named ".NAME.XXXXXX.tmp" in the target's folder and
//   removed again on every failure.
#pragma once

#include <cstdio>
#include <string>

#include "codec_result.h"

namespace vizir {

class OutputFile {
  public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Discards the file if Commit was not called or failed.
    ~OutputFile();

    SaveResult Open(const char* path);
    std::FILE* Stream() const { return stream_; }
    // Remembers the first failure of a write, with errno as it was then.
    void NoteWriteFailure();
    bool Failed() const { return writeError_ != 0; }
    // Flushes and closes the file and moves it over the target.
    SaveResult Commit();

  private:
    void Discard();

    std::FILE* stream_ = nullptr;
    std::string target_;     // the file that is replaced (a link's target)
    std::string temporary_;  // empty when the target is written directly
    int writeError_ = 0;
};

}  // namespace vizir
