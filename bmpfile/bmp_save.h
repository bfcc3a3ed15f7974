// Saving a BmpImage at its own depth into memory; BmpImage::Save does the
// same into a file. Every save goes grid -> row encoder -> BmpWriter, tile by
// tile, on threads for large images (see BmpImage::Save for the format).
#pragma once

#include <cstddef>
#include <vector>

#include "image/bmp_image.h"
#include "image/codec_result.h"

namespace vizir {

// The bytes BmpImage::Save would write, into `bytes` (replacing what it
// held). RowTooLong and TooLarge as Save reports them; WriteFailed with
// systemError ENOMEM when memory ran out, leaving `bytes` empty.
SaveResult SaveBmp(const BmpImage& image, std::vector<std::byte>& bytes);

// The same with the choices of `options` (image/codec_result.h): 2 bits per pixel, and RLE4 or
// RLE8 for 4- and 8-bit images. Default options write what SaveBmp and BmpImage::Save write.
// TooLarge also when the encoded file would exceed 4294967295 bytes.
SaveResult SaveBmp(const BmpImage& image, std::vector<std::byte>& bytes,
                   const SaveOptions& options);
// Into a file, replaced as BmpImage::Save replaces it.
SaveResult SaveBmpFile(const BmpImage& image, const char* path, const SaveOptions& options);

// Stopping saves, for a program that is interrupted: a save in progress stops at its next row
// block once RequestCancel() was called (from any thread, or from a signal handler: it only
// sets a lock-free atomic flag), fails with SaveError::Cancelled and removes its temporary
// file, leaving the target as it was. The request holds for every later save too, until
// ClearCancel(). RequestCancel is async-signal-safe.
void RequestCancel() noexcept;
// Lets saves run again.
void ClearCancel() noexcept;
bool CancelRequested() noexcept;

// Durable saves: when set, every file save flushes the new file to the device (fsync) before
// it is moved over the target, and the folder after, so that a crash or a power loss leaves the
// old file or the new one, never an empty or partial one. A save whose folder cannot be opened or
// flushed fails with SaveError::FolderNotFlushed, its file already in place and whole. Off by
// default; it costs a wait for the device on every save. Set it before saves start.
void SetDurableSaves(bool durable) noexcept;
bool DurableSaves() noexcept;

}  // namespace vizir
