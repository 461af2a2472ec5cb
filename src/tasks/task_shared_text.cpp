#include "tasks/task_shared_text.h"

#include <array>
#include <mutex>
#include <ostream>

namespace {

// The blocks of the last few texts assigned, each holding one reference. Never destroyed, so
// an assignment late in the exit still finds it.
struct RecentTexts {
  std::mutex lock;
  std::array<void*, 8> blocks{};
  size_t next = 0;  // the entry the next new text replaces
};

RecentTexts& Recent() {
  static RecentTexts* const recent = new RecentTexts;
  return *recent;
}

}  // namespace

TTaskSharedText::Block* TTaskSharedText::Share(std::string_view s) {
  if (s.empty()) return nullptr;
  RecentTexts& recent = Recent();
  Block* evicted = nullptr;
  Block* made = nullptr;
  {
    std::lock_guard<std::mutex> hold(recent.lock);
    for (void* entry : recent.blocks) {
      auto* b = static_cast<Block*>(entry);
      if (b != nullptr && b->text == s) return Retain(b);
    }
    made = new Block(s);
    Retain(made);  // the cache's reference
    evicted = static_cast<Block*>(recent.blocks[recent.next]);
    recent.blocks[recent.next] = made;
    recent.next = (recent.next + 1) % recent.blocks.size();
  }
  Release(evicted);
  return made;
}

std::ostream& operator<<(std::ostream& os, const TTaskSharedText& t) { return os << t.str(); }
