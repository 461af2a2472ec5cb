#pragma once
// TTaskList<T>: a task-record list that most tasks leave empty, kept as one pointer. The first
// change (Edit() and the changing members) makes its vector, which from then on lives as long as
// the field, so references into it behave as with a std::vector field. Reads (Read(), size(),
// empty(), const access) never make it. Copying copies the list.
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <utility>
#include <vector>

#include "tasks/task_part.h"

template <class T>
class TTaskList {
 public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;

  TTaskList() = default;
  TTaskList& operator=(const std::vector<T>& v) {
    if (!v.empty() || v_.Made()) Edit() = v;
    return *this;
  }
  TTaskList& operator=(std::vector<T>&& v) {
    if (!v.empty() || v_.Made()) Edit() = std::move(v);
    return *this;
  }
  TTaskList& operator=(std::initializer_list<T> values) {
    if (values.size() != 0 || v_.Made()) Edit() = values;
    return *this;
  }

  const std::vector<T>& Read() const { return v_.Read(); }
  operator const std::vector<T>&() const { return Read(); }
  // The vector itself, to be changed (made when missing).
  std::vector<T>& Edit() { return v_.Get(); }
  bool Made() const { return v_.Made(); }

  size_t size() const { return Read().size(); }
  bool empty() const { return Read().empty(); }
  // Indexing a non-const list reaches an element that exists, so the vector is made already.
  T& operator[](size_t i) { return Edit()[i]; }
  const T& operator[](size_t i) const { return Read()[i]; }
  T& front() { return Edit().front(); }
  const T& front() const { return Read().front(); }
  T& back() { return Edit().back(); }
  const T& back() const { return Read().back(); }
  iterator begin() { return v_.Made() ? Edit().data() : nullptr; }
  iterator end() { return v_.Made() ? Edit().data() + Edit().size() : nullptr; }
  const_iterator begin() const { return Read().data(); }
  const_iterator end() const { return Read().data() + Read().size(); }

  void clear() {
    if (v_.Made()) Edit().clear();
  }
  void resize(size_t n) {
    if (n != 0 || v_.Made()) Edit().resize(n);
  }
  void assign(size_t n, const T& value) {
    if (n != 0 || v_.Made()) Edit().assign(n, value);
  }
  template <std::input_iterator It>
  void assign(It first, It last) {
    if (first != last || v_.Made()) Edit().assign(first, last);
  }
  void push_back(const T& value) { Edit().push_back(value); }
  void push_back(T&& value) { Edit().push_back(std::move(value)); }
  template <class... A>
  T& emplace_back(A&&... args) {
    return Edit().emplace_back(std::forward<A>(args)...);
  }

 private:
  TTaskPart<std::vector<T>> v_;
};
