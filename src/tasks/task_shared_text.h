#pragma once
// TTaskSharedText: a task-record text that many tasks hold alike (a save folder, a category
// key), kept as one pointer to a counted, unchangeable block. Copies share the block. Assigning
// a string looks in a small process-wide cache of recently assigned texts and shares an equal
// block from there, so tasks given the same text one after another hold one block between
// them. An empty text is a null pointer. Assignment replaces the block: a reference taken to
// the old text is not updated and may die with it, so take a copy when the field may be
// assigned meanwhile.
#include <atomic>
#include <compare>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

class TTaskSharedText {
 public:
  TTaskSharedText() = default;
  ~TTaskSharedText() { Release(p_); }
  TTaskSharedText(const TTaskSharedText& other) : p_(Retain(other.p_)) {}
  TTaskSharedText(TTaskSharedText&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  TTaskSharedText& operator=(const TTaskSharedText& other) {
    Replace(Retain(other.p_));
    return *this;
  }
  TTaskSharedText& operator=(TTaskSharedText&& other) noexcept {
    if (this != &other) Replace(std::exchange(other.p_, nullptr));
    return *this;
  }
  TTaskSharedText& operator=(std::string_view s) {
    Replace(Share(s));
    return *this;
  }
  TTaskSharedText& operator=(const std::string& s) { return *this = std::string_view(s); }
  TTaskSharedText& operator=(const char* s) { return *this = std::string_view(s); }

  const std::string& str() const { return p_ != nullptr ? p_->text : Empty(); }
  operator const std::string&() const { return str(); }
  operator std::string_view() const { return str(); }

  bool empty() const { return p_ == nullptr; }
  size_t size() const { return p_ != nullptr ? p_->text.size() : 0; }
  const char* c_str() const { return str().c_str(); }
  void clear() { Replace(nullptr); }
  char operator[](size_t i) const { return str()[i]; }
  std::string substr(size_t pos = 0, size_t n = std::string::npos) const { return str().substr(pos, n); }
  TTaskSharedText& operator+=(std::string_view s) {
    if (!s.empty()) *this = str() + std::string(s);
    return *this;
  }
  // True when both hold the same block (or both are empty).
  bool SharesWith(const TTaskSharedText& other) const { return p_ == other.p_; }

  friend bool operator==(const TTaskSharedText& a, const TTaskSharedText& b) {
    return a.p_ == b.p_ || a.str() == b.str();
  }
  friend bool operator==(const TTaskSharedText& a, const std::string& b) { return a.str() == b; }
  friend bool operator==(const TTaskSharedText& a, const char* b) { return a.str() == b; }
  friend std::strong_ordering operator<=>(const TTaskSharedText& a, const TTaskSharedText& b) {
    return a.str() <=> b.str();
  }
  friend std::string operator+(const TTaskSharedText& a, const std::string& b) { return a.str() + b; }
  friend std::string operator+(const std::string& a, const TTaskSharedText& b) { return a + b.str(); }
  friend std::string operator+(const TTaskSharedText& a, const char* b) { return a.str() + b; }
  friend std::string operator+(const char* a, const TTaskSharedText& b) { return a + b.str(); }
  friend std::ostream& operator<<(std::ostream& os, const TTaskSharedText& t);

 private:
  struct Block {
    explicit Block(std::string_view s) : text(s) {}
    std::atomic<uint32_t> refs{1};
    const std::string text;
  };
  // A block holding s with one reference taken for the caller; null for an empty s.
  static Block* Share(std::string_view s);
  static Block* Retain(Block* b) {
    if (b != nullptr) b->refs.fetch_add(1, std::memory_order_relaxed);
    return b;
  }
  static void Release(Block* b) {
    if (b != nullptr && b->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete b;
  }
  // Takes over one reference to b and gives up the old block (after, so b may be the old one).
  void Replace(Block* b) { Release(std::exchange(p_, b)); }
  static const std::string& Empty() {
    static const std::string empty;
    return empty;
  }
  Block* p_ = nullptr;
};
