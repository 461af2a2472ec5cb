#include "stations/capture_adapters.h"

#include <cstdint>


TAdapterInfoList AdapterInfos;
std::atomic<int32_t> AdapterNo{0};
TOptionText AdapterName;
std::atomic<bool> AsktoStartSniffer{false};
std::atomic<bool> Capturing{false};

namespace {

bool ParseInt32(const std::string& text, int32_t& out) {
  if (text.empty() || text.size() > 11) return false;
  size_t i = 0;
  bool negative = false;
  if (text[0] == '-' || text[0] == '+') {
    negative = text[0] == '-';
    i = 1;
    if (text.size() == 1) return false;
  }
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  if (negative) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<int32_t>(v);
  return true;
}

// The text before the first "|" (all of it without one), rest keeps what follows.
std::string TakeField(std::string& rest) {
  const size_t bar = rest.find('|');
  std::string field = rest.substr(0, bar);
  rest = bar == std::string::npos ? std::string() : rest.substr(bar + 1);
  return field;
}

}  // namespace

std::vector<TAdapterInfo> ParseAdapterList(std::string_view text) {
  std::vector<TAdapterInfo> list;
  std::string rest(text);
  while (!rest.empty() && list.size() < static_cast<size_t>(MaxAdapterInfos)) {
    if (rest == "<|>") break;
    const size_t sep = rest.find("<|>");
    std::string entry = rest.substr(0, sep);
    rest = sep == std::string::npos ? std::string() : rest.substr(sep + 3);
    TAdapterInfo a;
    a.AdapterID = TakeField(entry);
    a.AdapterDescription = TakeField(entry);
    const std::string number = TakeField(entry);
    a.AdapterName = entry;
    if (!ParseInt32(number, a.AdapterNumber)) a.AdapterNumber = 0;
    list.push_back(std::move(a));
  }
  return list;
}

void TAdapterInfoList::Assign(std::vector<TAdapterInfo> list) {
  if (list.size() > static_cast<size_t>(MaxAdapterInfos)) list.resize(MaxAdapterInfos);
  std::lock_guard<std::mutex> g(lock_);
  list_ = std::move(list);
}

void TAdapterInfoList::Clear() {
  std::lock_guard<std::mutex> g(lock_);
  list_.clear();
}

std::vector<TAdapterInfo> TAdapterInfoList::Snapshot() const {
  std::lock_guard<std::mutex> g(lock_);
  return list_;
}

int32_t TAdapterInfoList::Count() const {
  std::lock_guard<std::mutex> g(lock_);
  return static_cast<int32_t>(list_.size());
}

bool TAdapterInfoList::At(int32_t n, TAdapterInfo& out) const {
  std::lock_guard<std::mutex> g(lock_);
  if (n < 1 || n > static_cast<int32_t>(list_.size())) return false;
  out = list_[static_cast<size_t>(n) - 1];
  return true;
}

int32_t LoadAdapterList(const TessquilLibrary& lib, LibWindowHandle window, const std::string&) {
  if (!lib.Loaded()) return -1;
  AdapterInfos.Clear();
  if (lib.GetAdapterList == nullptr) return -1;
  const char* answer = lib.GetAdapterList(window);
  AdapterInfos.Assign(ParseAdapterList(answer != nullptr ? answer : ""));
  return 0;
}

int32_t FindAdapterNumber(const std::string& text) {
  const std::vector<TAdapterInfo> list = AdapterInfos.Snapshot();
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].AdapterName == text) return static_cast<int32_t>(i) + 1;
  return 0;
}
