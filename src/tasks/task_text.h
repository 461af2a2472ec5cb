#pragma once
// TTaskText: a task-record text that most tasks leave empty, kept as one pointer. It holds no
// string until the first non-empty text is given; from then on its string lives as long as the
// field (clearing empties it in place), so a reference taken to it stays valid like one to a
// std::string field. Reads go through const std::string& (str() or the conversion) or a
// std::string_view.
#include <compare>
#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

class TTaskText {
 public:
  TTaskText() = default;
  ~TTaskText() { delete p_; }
  TTaskText(const TTaskText& other) : p_(other.empty() ? nullptr : new std::string(*other.p_)) {}
  TTaskText(TTaskText&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  TTaskText& operator=(const TTaskText& other) {
    if (this != &other) Set(other.str());
    return *this;
  }
  TTaskText& operator=(TTaskText&& other) noexcept {
    if (this == &other) return *this;
    if (p_ == nullptr)
      p_ = std::exchange(other.p_, nullptr);
    else if (other.p_ == nullptr)
      p_->clear();
    else
      p_->swap(*other.p_);
    return *this;
  }
  TTaskText& operator=(const std::string& s) {
    Set(s);
    return *this;
  }
  TTaskText& operator=(std::string&& s) {
    if (p_ != nullptr)
      *p_ = std::move(s);
    else if (!s.empty())
      p_ = new std::string(std::move(s));
    return *this;
  }
  TTaskText& operator=(const char* s) {
    if (p_ != nullptr)
      p_->assign(s);
    else if (*s != '\0')
      p_ = new std::string(s);
    return *this;
  }

  const std::string& str() const { return p_ != nullptr ? *p_ : Empty(); }
  operator const std::string&() const { return str(); }
  operator std::string_view() const { return str(); }
  // The string itself, to be changed in place (made when missing).
  std::string& Edit() {
    if (p_ == nullptr) p_ = new std::string();
    return *p_;
  }

  bool empty() const { return p_ == nullptr || p_->empty(); }
  size_t size() const { return p_ != nullptr ? p_->size() : 0; }
  const char* c_str() const { return str().c_str(); }
  void clear() {
    if (p_ != nullptr) p_->clear();
  }
  size_t find(const std::string& s, size_t pos = 0) const { return str().find(s, pos); }
  size_t find(char c, size_t pos = 0) const { return str().find(c, pos); }
  size_t rfind(const std::string& s, size_t pos = std::string::npos) const { return str().rfind(s, pos); }
  size_t rfind(char c, size_t pos = std::string::npos) const { return str().rfind(c, pos); }
  std::string substr(size_t pos = 0, size_t n = std::string::npos) const { return str().substr(pos, n); }
  TTaskText& operator+=(const std::string& s) {
    if (!s.empty()) Edit() += s;
    return *this;
  }

  friend bool operator==(const TTaskText& a, const TTaskText& b) { return a.str() == b.str(); }
  friend bool operator==(const TTaskText& a, const std::string& b) { return a.str() == b; }
  friend bool operator==(const TTaskText& a, const char* b) { return a.str() == b; }
  friend std::strong_ordering operator<=>(const TTaskText& a, const TTaskText& b) { return a.str() <=> b.str(); }
  friend std::string operator+(const TTaskText& a, const std::string& b) { return a.str() + b; }
  friend std::string operator+(const std::string& a, const TTaskText& b) { return a + b.str(); }
  friend std::string operator+(const TTaskText& a, const char* b) { return a.str() + b; }
  friend std::string operator+(const char* a, const TTaskText& b) { return a + b.str(); }
  friend std::ostream& operator<<(std::ostream& os, const TTaskText& t);

 private:
  void Set(const std::string& s) {
    if (p_ != nullptr)
      p_->assign(s);
    else if (!s.empty())
      p_ = new std::string(s);
  }
  static const std::string& Empty() {
    static const std::string empty;
    return empty;
  }
  std::string* p_ = nullptr;
};
