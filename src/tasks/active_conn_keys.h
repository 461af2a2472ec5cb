#pragma once
// One key per running connection of a normal task, walked by the connection watchdog.
// The text key is the task number, connection number and thread slot in decimal, padded on the
// left with "0" to 5, 3 and 5 digits and run together ("00012" "001" "00003"); a longer number
// is written in full. The three numbers are kept beside the text, so readers never split the
// text back (task numbers above 99999 would be misread).
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct TActiveConnKey {
  std::string Key;
  int32_t TaskNo = 0;
  int32_t ConnNo = 0;
  int32_t ThreadSlot = 0;
};

std::string MakeActiveConnKey(int32_t taskNo, int32_t connNo, int32_t threadSlot);

class TActiveConnKeyList {
 public:
  void Add(int32_t taskNo, int32_t connNo, int32_t threadSlot);
  // Deletes the first entry with these three numbers; false when there is none.
  bool Remove(int32_t taskNo, int32_t connNo, int32_t threadSlot);
  int32_t Count() const;
  std::vector<TActiveConnKey> Snapshot() const;
  void Clear();

 private:
  mutable std::mutex lock_;
  std::vector<TActiveConnKey> items_;
};

extern TActiveConnKeyList ActiveConnKeys;

// Adds a key for a connection of a task whose TaskKind is 0, even when it is already there;
// re-fetch copies, media checks and unknown task numbers get none.
void AddActiveConnKey(int32_t taskNo, int32_t connNo, int32_t threadSlot);
// Under the same conditions removes the first matching key; nothing happens when it is absent.
void RemoveActiveConnKey(int32_t taskNo, int32_t connNo, int32_t threadSlot);
