// Controls that every save in this process obeys: a cancel request, for a program that is
// interrupted, and durable saves. Every file save (BmpImage::Save, SaveBmpFile, the streamed
// passes) checks them.
#pragma once

namespace vizir {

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
