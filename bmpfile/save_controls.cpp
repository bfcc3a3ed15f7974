/*
 * Two process-wide atomic flags, both off at start, that let one thread steer saves running on
 * another without a lock.
 */
#include "bmpfile/save_controls.h"

#include <atomic>

namespace vizir {
namespace {

std::atomic<bool> cancelRequest{false};
std::atomic<bool> durableSaves{false};
// A signal handler may store to an atomic only if it is lock-free; elsewhere the build stops.
static_assert(std::atomic<bool>::is_always_lock_free);

}  // namespace

void RequestCancel() noexcept {
    cancelRequest.store(true, std::memory_order_relaxed);
}

void ClearCancel() noexcept {
    cancelRequest.store(false, std::memory_order_relaxed);
}

bool CancelRequested() noexcept {
    return cancelRequest.load(std::memory_order_relaxed);
}

void SetDurableSaves(bool durable) noexcept {
    durableSaves.store(durable, std::memory_order_relaxed);
}

bool DurableSaves() noexcept {
    return durableSaves.load(std::memory_order_relaxed);
}

}  // namespace vizir
