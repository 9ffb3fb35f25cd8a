// Interlocked counters: each helper returns the value after the operation, as the Windows
// Interlocked functions do. Sequentially consistent.
#pragma once

#include <atomic>
#include <cstdint>

namespace Platform {

using AtomicLong = std::atomic<std::int32_t>;      // a Windows LONG
using AtomicLongLong = std::atomic<std::int64_t>;  // a Windows LONGLONG

template <class T>
T AtomicIncrement(std::atomic<T>& v) {
  return ++v;
}

template <class T>
T AtomicDecrement(std::atomic<T>& v) {
  return --v;
}

template <class T>
T AtomicAdd(std::atomic<T>& v, T delta) {
  return v += delta;
}

// Stores |value| and returns the previous value.
template <class T>
T AtomicExchange(std::atomic<T>& v, T value) {
  return v.exchange(value);
}

// Stores |value| when |v| equals |comparand|; returns the value found before, as
// InterlockedCompareExchange does.
template <class T>
T AtomicCompareExchange(std::atomic<T>& v, T value, T comparand) {
  v.compare_exchange_strong(comparand, value);
  return comparand;
}

}  // namespace Platform
