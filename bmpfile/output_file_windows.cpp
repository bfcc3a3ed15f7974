// OutputFile on Windows: a temporary file beside the target, moved over it.
#include "bmpfile/output_file.h"

#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "bmpfile/save_controls.h"
#include "bmpfile/temporary_name.h"

namespace vizir {

SaveResult OutputFile::Open(const char* path) {
    if (!path || !*path) return SaveFailure(SaveError::CannotOpen, ENOENT);
    target_ = path;
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY)
            return SaveFailure(SaveError::CannotOpen, EISDIR);
        // Turned away before anything is written, as MoveFileExA cannot replace a read-only file
        // and would fail only once the whole image was out.
        if (attributes & FILE_ATTRIBUTE_READONLY) return SaveFailure(SaveError::CannotOpen, EACCES);
    }
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = TemporaryName(target_, attempt, false);
        // The x makes fopen fail with EEXIST rather than open an existing file, so a name already
        // taken moves on to the next attempt; other errors end the loop.
        stream_ = std::fopen(candidate.c_str(), "wbx");
        if (stream_) {
            temporary_ = candidate;
            return SaveResult{};
        }
        if (errno != EEXIST) break;
    }
    return SaveFailure(SaveError::CannotOpen, errno);
}

bool OutputFile::NamesDescriptor(const char*) {
    return false;
}

void OutputFile::StartWriteBack() {
    writeBack_ = 0;
}

SaveResult OutputFile::Commit() {
    if (!stream_) return SaveFailure(SaveError::CannotOpen, EBADF);
    if (std::fflush(stream_) != 0) NoteWriteFailure();
    // fflush only hands the bytes to the system; _commit forces them to disk, so it must come
    // second, and it is skipped once a write has failed.
    if (DurableSaves() && writeError_ == 0 && _commit(_fileno(stream_)) != 0) NoteWriteFailure();
    // Closed before the move, since Windows does not rename a file that stdio still holds open. A
    // failed close counts as a failed write, and the null stream makes a second Commit return
    // EBADF.
    if (std::fclose(stream_) != 0) NoteWriteFailure();
    stream_ = nullptr;
    // Tested before writeError_, so a cancelled save reports Cancelled even when a write failed
    // too.
    if (CheckCancel()) {
        Discard();
        return SaveFailure(SaveError::Cancelled, ECANCELED);
    }
    if (writeError_ != 0) {
        Discard();
        return SaveFailure(SaveError::WriteFailed, writeError_);
    }
    if (!MoveFileExA(temporary_.c_str(), target_.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        Discard();
        return SaveFailure(SaveError::ReplaceFailed, EACCES);
    }
    temporary_.clear();
    return SaveResult{};
}

}  // namespace vizir
