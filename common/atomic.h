// A word that threads share: std::atomic, and each access a point where the
// simulated backend may run another thread first (os::SharedAccess, which
// is nothing in the real builds), so that the seeded simulation explores
// the orders of these accesses as well as those of the calls into the OS.
#pragma once

#include <atomic>

#include "os/types.h"

template <typename T>
class Atomic {
 public:
  constexpr Atomic() noexcept : value_() {}
  constexpr Atomic(T value) noexcept : value_(value) {}  // NOLINT: as std::atomic
  Atomic(const Atomic&) = delete;
  Atomic& operator=(const Atomic&) = delete;

  T load(std::memory_order order = std::memory_order_seq_cst) const noexcept {
    os::SharedAccess();
    return value_.load(order);
  }
  void store(T value, std::memory_order order = std::memory_order_seq_cst) noexcept {
    os::SharedAccess();
    value_.store(value, order);
  }
  operator T() const noexcept { return load(); }  // NOLINT: as std::atomic
  T operator=(T value) noexcept {
    store(value);
    return value;
  }
  T exchange(T value, std::memory_order order = std::memory_order_seq_cst) noexcept {
    os::SharedAccess();
    return value_.exchange(value, order);
  }
  bool compare_exchange_strong(T& expected, T desired,
                               std::memory_order order = std::memory_order_seq_cst) noexcept {
    os::SharedAccess();
    return value_.compare_exchange_strong(expected, desired, order);
  }
  bool compare_exchange_weak(T& expected, T desired,
                             std::memory_order order = std::memory_order_seq_cst) noexcept {
    os::SharedAccess();
    return value_.compare_exchange_weak(expected, desired, order);
  }
  T fetch_add(T n, std::memory_order order = std::memory_order_seq_cst) noexcept {
    os::SharedAccess();
    return value_.fetch_add(n, order);
  }
  T fetch_sub(T n, std::memory_order order = std::memory_order_seq_cst) noexcept {
    os::SharedAccess();
    return value_.fetch_sub(n, order);
  }
  T fetch_or(T bits, std::memory_order order = std::memory_order_seq_cst) noexcept {
    os::SharedAccess();
    return value_.fetch_or(bits, order);
  }
  T fetch_and(T bits, std::memory_order order = std::memory_order_seq_cst) noexcept {
    os::SharedAccess();
    return value_.fetch_and(bits, order);
  }
  T operator++() noexcept { return fetch_add(1) + 1; }
  T operator--() noexcept { return fetch_sub(1) - 1; }
  T operator++(int) noexcept { return fetch_add(1); }
  T operator--(int) noexcept { return fetch_sub(1); }
  T operator+=(T n) noexcept { return fetch_add(n) + n; }
  T operator-=(T n) noexcept { return fetch_sub(n) - n; }

 private:
  std::atomic<T> value_;
};
