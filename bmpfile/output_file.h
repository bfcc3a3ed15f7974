// A file written beside its target and moved over it only once every byte was
// written and the file was closed without an error, so that a failed or
// interrupted save never leaves a partial file in place of what was there.
// Nothing is flushed to the disk by default: a crash of the whole system may
// still lose a save that had reported success. SetDurableSaves(true) (in
// bmpfile/save_controls.h) makes
// every later save flush the new file to the device before it is moved over
// the target and the folder after, so that a crash or a power loss leaves
// the old file or the new one, never an empty or partial one.
//
// A save in progress stops at its next row block once RequestCancel() was
// called (from any thread, or from a signal handler: it only sets a lock-free
// atomic flag); it fails with SaveError::Cancelled and discards its temporary
// file, leaving the target as it was. The request stays until ClearCancel().
//
// - Where the file system allows it, the new file is written as an anonymous
//   file in the target's folder: nobody can open it while it is written, and a
//   process killed in the middle leaves nothing behind. It is created with the
//   replaced file's permission bits (for a new target, those a plain create
//   gives), given the owner and mode where they still differ and the extended
//   attributes, then linked under a temporary name (or, for a target that does
//   not exist, straight under the target's name) and renamed over the target. Elsewhere a temporary
//   file ".NAME.XXXXXX.tmp" (".XXXXXX.tmp" when the name is too long for that) is created with mode
//   0600 in the target's folder and removed again on every failure.
// - The replacement keeps the permission bits, the group where the caller may
//   set it (the owner too for a privileged caller) and the extended attributes
//   (ACLs, labels, user attributes) the caller may set. Where the group cannot
//   be set, the group's permission bits, set-group-ID and the ACL's entry for
//   the owning group are cleared rather than handed to the caller's group, and
//   Commit's result names the group (SaveResult::groupNotKept). A new file gets the
//   mode a plain create would give it. A rename gives a file with several hard
//   links a new inode: the other names keep the old content.
// - A symbolic link is followed (chains too; a loop fails with ELOOP) and the
//   file it names is replaced or created, the link stays. In a sticky,
//   world-writable folder a link owned by neither the caller nor the folder's
//   owner is refused with EACCES.
// - A target that names an open descriptor of this process (/dev/stdout,
//   /dev/stderr, /dev/fd/N, /proc/self/fd/N; on Linux any path that reaches a
//   procfs descriptor link leading to the file this process has open under
//   that number, however it is spelled) is written into that descriptor,
//   never renamed over: appending to a log appends.
// - An existing target the caller may not write is refused as opening it
//   would be, and a directory is refused with EISDIR.
// - A target that is not a regular file (a device such as /dev/null or
//   /dev/full, a FIFO) is written directly: opened with O_NOFOLLOW and kept
//   only when the descriptor is the file that was looked at, so that a name
//   swapped for a link in between is looked at again, never followed. A FIFO
//   waits for a reader; a cancel ends the wait.
// - Durable saves flush the folder after the rename; where that fails the
//   save reports SaveError::FolderNotFlushed with the file in place and whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "image/codec_result.h"

namespace vizir {

// A failed save's result: `error`, with the errno value that caused it.
inline SaveResult SaveFailure(SaveError error, int systemError) {
    SaveResult result;
    result.error = error;
    result.systemError = systemError;
    return result;
}

class OutputFile {
  public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Discards the file if Commit was not called or failed.
    ~OutputFile();

    SaveResult Open(const char* path);
    // Whether `path` names an open descriptor of this process (/dev/stdout, /dev/fd/N, ...),
    // which a save writes into as it goes rather than through a temporary file.
    static bool NamesDescriptor(const char* path);
    std::FILE* Stream() const { return stream_; }
    // Writes `count` bytes to Stream(), noting a failure. A file that will be
    // renamed over an existing one, on a file system that starts writing such
    // a file to the device at the rename (ext4, btrfs), has that write-back
    // started every few MiB as it is written, so that it runs beside the rest
    // of the save instead of after it. The writes are not waited for (a busy
    // device may make the call wait for room in its queue, as the rename's
    // own write-back would): durability is still only what SetDurableSaves
    // promises.
    void Write(const void* data, std::size_t count);
    // Appends `count` bytes read from `offset` in the regular file open as
    // `descriptor`, copied by the kernel without passing through the process
    // where the system can (Linux), in whole units of `unit` bytes. The bytes
    // copied, a multiple of `unit`: fewer than `count`, even 0, where the
    // system cannot copy between these files, the input ended, a copy failed
    // or a cancel was requested. The caller writes the rest itself; nothing
    // past what the call returns counts as written, and no failure is noted
    // but that of flushing what the stream held.
    std::uint64_t CopyFrom(int descriptor, std::int64_t offset, std::uint64_t count,
                           std::uint64_t unit);
    // Remembers the first failure of a write, with errno as it was then.
    void NoteWriteFailure();
    bool Failed() const { return writeError_ != 0; }
    // True once a cancel was requested; the save then fails as Cancelled.
    bool CheckCancel();
    // Flushes and closes the file and moves it over the target (or, for a
    // descriptor, closes the copy of it that was written).
    SaveResult Commit();

  private:
    // A replacing file's write-back is started each time this much more was written.
    static constexpr std::uint64_t kWriteBackStep = std::uint64_t{4} << 20;
    // The buffer OutputFile gives its stream.
    static constexpr std::size_t kBufferBytes = std::size_t{64} << 10;

    void Discard();
    void StartWriteBack();
    // Writes `count` bytes after what the stream holds, past its buffer.
    bool WriteThrough(const void* data, std::size_t count);
    // Gives the new file the replaced file's owner, group, mode and attributes where it may,
    // noting in `saved` a group that could not be kept.
    void ApplyMetadata(int fd, SaveResult& saved) const;
    SaveResult LinkAnonymous(int fd);

    std::FILE* stream_ = nullptr;
    std::string target_;     // the file that is replaced (a link's target)
    std::string temporary_;  // the temporary name, when the file has one
    int writeError_ = 0;
    bool cancelled_ = false;
    bool anonymous_ = false;  // written as an anonymous file, linked at commit
    bool replacing_ = false;  // the target exists and is a regular file
    std::uint32_t mode_ = 0;  // the replaced file's permission bits
    std::int64_t owner_ = -1;
    std::int64_t group_ = -1;
    // What the new file was given when it was created, where known: only what
    // differs from the replaced file's is set.
    std::uint32_t createdMode_ = 0xFFFFFFFFu;
    std::int64_t createdOwner_ = -2;
    std::int64_t createdGroup_ = -2;
    std::unique_ptr<char[]> buffer_;  // the stream's buffer
    // Bytes given to Write, the offset from which the next write-back starts,
    // and whether the file system wants it (-1 not known yet, 0 no, 1 yes).
    std::uint64_t handed_ = 0;
    std::uint64_t writeBackFrom_ = 0;
    int writeBack_ = -1;
};

}  // namespace vizir
