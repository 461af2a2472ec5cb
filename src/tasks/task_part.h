#pragma once
// TTaskPart<T>: a group of task-record fields that only some tasks use, made on first use so
// that a new record stays small. Get() makes the part (all zero or empty) when it is missing;
// Read() never makes it and gives a shared empty part instead. Copying copies the part.
// The pointer is atomic, so two threads making the same part at once end with one of them;
// the fields inside keep whatever locking they had in the record itself.
#include <atomic>

template <class T>
class TTaskPart {
 public:
  TTaskPart() = default;
  ~TTaskPart() { delete p_.load(std::memory_order_acquire); }
  TTaskPart(const TTaskPart& other) : p_(CopyOf(other)) {}
  TTaskPart(TTaskPart&& other) noexcept : p_(other.p_.exchange(nullptr, std::memory_order_acq_rel)) {}
  TTaskPart& operator=(const TTaskPart& other) {
    if (this != &other) delete p_.exchange(CopyOf(other), std::memory_order_acq_rel);
    return *this;
  }
  TTaskPart& operator=(TTaskPart&& other) noexcept {
    if (this != &other) delete p_.exchange(other.p_.exchange(nullptr, std::memory_order_acq_rel), std::memory_order_acq_rel);
    return *this;
  }

  T& Get() {
    T* p = p_.load(std::memory_order_acquire);
    if (p != nullptr) return *p;
    T* made = new T();
    if (p_.compare_exchange_strong(p, made, std::memory_order_acq_rel, std::memory_order_acquire)) return *made;
    delete made;  // another thread made it first; p holds its part
    return *p;
  }
  const T& Read() const {
    static const T empty{};
    const T* p = p_.load(std::memory_order_acquire);
    return p != nullptr ? *p : empty;
  }
  bool Made() const { return p_.load(std::memory_order_acquire) != nullptr; }

 private:
  static T* CopyOf(const TTaskPart& other) {
    const T* p = other.p_.load(std::memory_order_acquire);
    return p != nullptr ? new T(*p) : nullptr;
  }
  std::atomic<T*> p_{nullptr};
};
