/*
 * Wraps one string with its own mutex so that threads can share it: reads go through Get, and
 * assignments end in the operator that takes a std::string by value. The lock covers a single
 * call, so code that tests a value and then uses it should take one copy with Get and work on
 * that.
 */
#pragma once
// A text option that windows change while workers read it: every read is a copy taken under
// the option's own lock.
#include <mutex>
#include <string>
#include <utility>

class TOptionText {
 public:
  TOptionText() = default;
  TOptionText(const char* text) : text_(text) {}
  TOptionText(std::string text) : text_(std::move(text)) {}
  TOptionText(const TOptionText&) = delete;
  // Get releases the other option's lock before this one is taken, so two options assigned to each
  // other at once cannot deadlock.
  TOptionText& operator=(const TOptionText& other) { return *this = other.Get(); }

  TOptionText& operator=(std::string text) {
    std::lock_guard<std::mutex> g(lock_);
    text_ = std::move(text);
    return *this;
  }
  TOptionText& operator=(const char* text) { return *this = std::string(text); }

  std::string Get() const {
    std::lock_guard<std::mutex> g(lock_);
    return text_;
  }
  operator std::string() const { return Get(); }
  bool empty() const { return Get().empty(); }
  void clear() { *this = std::string(); }

  friend bool operator==(const TOptionText& a, const std::string& b) { return a.Get() == b; }
  friend std::string operator+(const TOptionText& a, const std::string& b) { return a.Get() + b; }
  friend std::string operator+(const std::string& a, const TOptionText& b) { return a + b.Get(); }
  friend std::string operator+(const TOptionText& a, const char* b) { return a.Get() + b; }
  friend std::string operator+(const char* a, const TOptionText& b) { return a + b.Get(); }

 private:
  mutable std::mutex lock_;
  std::string text_;
};
