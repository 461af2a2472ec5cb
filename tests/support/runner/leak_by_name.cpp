// Leaks one block, allocated in a function of its own name, for the leak check's tests: its
// report names the function, and a suppression of that name hides the leak, only where the
// sanitizer runtime can name functions (llvm-symbolizer).
#include <cstdlib>

extern "C" __attribute__((noinline)) void* SqLeakKeptByName() { return std::malloc(64); }

namespace {
void* volatile g_kept = nullptr;
}

int main() {
  g_kept = SqLeakKeptByName();
  g_kept = nullptr;  // nothing points at the block any more
  return 0;
}
