#pragma once
// TTaskShortText: a task-record text that is nearly always short (a "yyyy-mm-dd hh:mm:ss" time),
// kept in 24 bytes in place. Up to InlineRoom bytes live in the field itself; a longer text is
// kept whole in a string on the heap. Reads go through std::string_view (view() or the
// conversion) or a std::string copy (str()). A new, empty text is all zero bytes.
#include <compare>
#include <cstddef>
#include <cstring>
#include <iosfwd>
#include <string>
#include <string_view>

class TTaskShortText {
 public:
  static constexpr size_t InlineRoom = 23;

  TTaskShortText() = default;
  ~TTaskShortText() { delete Heap(); }
  TTaskShortText(const TTaskShortText& other) { Assign(other.view()); }
  TTaskShortText(TTaskShortText&& other) noexcept {
    std::memcpy(b_, other.b_, sizeof b_);
    std::memset(other.b_, 0, sizeof other.b_);
  }
  TTaskShortText& operator=(const TTaskShortText& other) {
    if (this != &other) Assign(other.view());
    return *this;
  }
  TTaskShortText& operator=(TTaskShortText&& other) noexcept {
    if (this != &other) {
      delete Heap();
      std::memcpy(b_, other.b_, sizeof b_);
      std::memset(other.b_, 0, sizeof other.b_);
    }
    return *this;
  }
  TTaskShortText& operator=(std::string_view s) {
    Assign(s);
    return *this;
  }
  TTaskShortText& operator=(const std::string& s) { return *this = std::string_view(s); }
  TTaskShortText& operator=(const char* s) { return *this = std::string_view(s); }

  std::string_view view() const {
    if (const std::string* h = Heap()) return *h;
    return std::string_view(b_, static_cast<size_t>(b_[kTag]));
  }
  operator std::string_view() const { return view(); }
  std::string str() const { return std::string(view()); }

  bool empty() const { return size() == 0; }
  size_t size() const { return view().size(); }
  void clear() { Assign({}); }

  friend bool operator==(const TTaskShortText& a, const TTaskShortText& b) { return a.view() == b.view(); }
  friend bool operator==(const TTaskShortText& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const TTaskShortText& a, const std::string& b) { return a.view() == b; }
  friend bool operator==(const TTaskShortText& a, const char* b) { return a.view() == b; }
  friend std::strong_ordering operator<=>(const TTaskShortText& a, const TTaskShortText& b) {
    return a.view() <=> b.view();
  }
  friend std::ostream& operator<<(std::ostream& os, const TTaskShortText& t);

 private:
  static constexpr size_t kTag = InlineRoom;  // the byte after the text: its length, or kOnHeap
  static constexpr char kOnHeap = static_cast<char>(0x7f);

  std::string* Heap() const {
    if (b_[kTag] != kOnHeap) return nullptr;
    std::string* h = nullptr;
    std::memcpy(&h, b_, sizeof h);
    return h;
  }
  void Assign(std::string_view s);

  alignas(void*) char b_[24] = {};
};
