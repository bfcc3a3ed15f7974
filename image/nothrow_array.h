// Array allocation that reports failure with a null pointer instead of an
// exception, also for counts no allocation could ever satisfy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace vizir {

template <typename T>
std::unique_ptr<T[]> AllocateArray(std::uint64_t count) {
    if (count > static_cast<std::uint64_t>(PTRDIFF_MAX) / sizeof(T)) return nullptr;
    return std::unique_ptr<T[]>(new (std::nothrow) T[static_cast<std::size_t>(count)]);
}

// The same with every element value-initialised (zero for plain data).
template <typename T>
std::unique_ptr<T[]> AllocateZeroedArray(std::uint64_t count) {
    if (count > static_cast<std::uint64_t>(PTRDIFF_MAX) / sizeof(T)) return nullptr;
    return std::unique_ptr<T[]>(new (std::nothrow) T[static_cast<std::size_t>(count)]());
}

}  // namespace vizir
