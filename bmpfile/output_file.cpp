#include "bmpfile/output_file.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "bmpfile/save_controls.h"

#if !defined(_WIN32)
#include <sys/types.h>
#include <unistd.h>
#endif

namespace vizir {

bool OutputFile::CheckCancel() {
    if (!cancelled_ && CancelRequested()) {
        cancelled_ = true;
        if (writeError_ == 0) writeError_ = ECANCELED;
    }
    return cancelled_;
}

OutputFile::~OutputFile() {
    Discard();
}

void OutputFile::Discard() {
    if (stream_) std::fclose(stream_);
    stream_ = nullptr;
    if (!temporary_.empty()) std::remove(temporary_.c_str());
    temporary_.clear();
}

void OutputFile::NoteWriteFailure() {
    // A write that a signal interrupted after a cancel request is the cancel.
    if (errno == EINTR && CheckCancel()) return;
    if (writeError_ == 0) writeError_ = errno != 0 ? errno : EIO;
}

bool OutputFile::WriteThrough(const void* data, std::size_t count) {
#if defined(_WIN32)
    return std::fwrite(data, 1, count, stream_) == count;
#else
    if (std::fflush(stream_) != 0) return false;
    const auto* bytes = static_cast<const char*>(data);
    while (count > 0) {
        // A write that a signal cut short after a cancel request goes no further.
        if (CheckCancel()) return false;
        const ssize_t written = ::write(fileno(stream_), bytes, count);
        if (written < 0 && errno == EINTR && !CancelRequested()) continue;
        if (written <= 0) {
            if (written == 0) errno = EIO;
            return false;
        }
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
#endif
}

void OutputFile::Write(const void* data, std::size_t count) {
    // A block at least as large as the stream's own buffer goes to the file
    // as it is, after what the buffer holds, rather than through the buffer.
    const bool written = count >= kBufferBytes && buffer_
                             ? WriteThrough(data, count)
                             : std::fwrite(data, 1, count, stream_) == count;
    if (!written) {
        NoteWriteFailure();
        return;
    }
    handed_ += count;
    if (writeBack_ != 0 && handed_ - writeBackFrom_ >= kWriteBackStep) StartWriteBack();
}

std::uint64_t OutputFile::CopyFrom(int descriptor, std::int64_t offset, std::uint64_t count,
                                   std::uint64_t unit) {
#if defined(__linux__)
    if (!stream_ || writeError_ != 0 || unit == 0 || count < unit) return 0;
    if (std::fflush(stream_) != 0) {
        NoteWriteFailure();
        return 0;
    }
    const int out = fileno(stream_);
    auto from = static_cast<loff_t>(offset);
    std::uint64_t copied = 0;
    // In pieces, so that a cancel is seen as often as between row blocks.
    constexpr std::uint64_t kPiece = std::uint64_t{4} << 20;
    while (copied < count && !CheckCancel()) {
        const std::uint64_t left = count - copied;
        const ssize_t n =
            copy_file_range(descriptor, &from, out, nullptr,
                            static_cast<std::size_t>(left < kPiece ? left : kPiece), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        copied += static_cast<std::uint64_t>(n);
    }
    // A unit copied in part is written again by the caller: step back over it.
    const std::uint64_t part = copied % unit;
    if (part != 0 && lseek(out, -static_cast<off_t>(part), SEEK_CUR) < 0) {
        NoteWriteFailure();
        return 0;
    }
    copied -= part;
    handed_ += copied;
    if (writeBack_ != 0 && handed_ - writeBackFrom_ >= kWriteBackStep) StartWriteBack();
    return copied;
#else
    (void)descriptor;
    (void)offset;
    (void)count;
    (void)unit;
    return 0;
#endif
}

}  // namespace vizir
