#include "tasks/task_short_text.h"

#include <ostream>

void TTaskShortText::Assign(std::string_view s) {
  std::string* h = Heap();
  if (s.size() > InlineRoom) {
    if (h != nullptr) {
      h->assign(s.data(), s.size());
      return;
    }
    h = new std::string(s);  // before b_ changes: s may lie in it
    std::memset(b_, 0, sizeof b_);
    std::memcpy(b_, &h, sizeof h);
    b_[kTag] = kOnHeap;
    return;
  }
  char room[InlineRoom] = {};
  if (!s.empty()) std::memcpy(room, s.data(), s.size());  // s may lie in this text
  delete h;
  std::memcpy(b_, room, sizeof room);
  b_[kTag] = static_cast<char>(s.size());
}

std::ostream& operator<<(std::ostream& os, const TTaskShortText& t) { return os << t.view(); }
