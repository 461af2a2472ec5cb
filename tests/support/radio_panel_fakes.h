#pragma once
// The radio panel's views as the tests fake them, without widgets.
#include <string>
#include <vector>

#include "app/stations/radio_panel.h"
#include "app/stations/song_list_commands.h"
#include "view/main_view.h"

namespace sqtest {

// The address, the button and the lines; questions get the answer set.
class RecordingRadioView : public RadioPanelView {
 public:
  std::string RadioLinkText() const override { return link; }
  void SetRadioButtonCaption(const std::string& c) override { caption = c; }
  void SetRadioLinkEditable(bool e) override { editable = e; }
  void ClearRadioInfo(bool all) override { cleared.push_back(all); }
  bool AskYesNo(const std::string& text) override {
    questions.push_back(text);
    return answer;
  }
  std::string link;
  std::string caption = "Download";
  bool editable = true;
  bool answer = true;
  std::vector<bool> cleared;
  std::vector<std::string> questions;
};

// The song list as the window keeps it: the recorder's requests add and change the rows of a
// TSongRowList. Every request is noted as well.
struct SongRowsView : SongListRequests {
  void AddMp3SongRow(int32_t taskNo, int32_t songNo, const std::string& title) override {
    calls.push_back("add " + std::to_string(taskNo) + " " + std::to_string(songNo) + " " + title);
    rows.AddRecordingRow(taskNo, songNo, title);
  }
  void SetMp3SongRowImage(int32_t taskNo, int32_t songNo, int32_t image) override {
    calls.push_back("image " + std::to_string(taskNo) + " " + std::to_string(songNo) + " " + std::to_string(image));
    rows.SetState(taskNo, songNo, image);
  }
  void RemoveMp3SongRow(int32_t taskNo, int32_t songNo) override {
    calls.push_back("remove " + std::to_string(taskNo) + " " + std::to_string(songNo));
    rows.Remove(taskNo, songNo);
  }
  void ShowMp3StreamSizes(int32_t taskNo, int32_t songNo, const std::string& total, const std::string& song) override {
    lastSizes = total + "|" + song;
    ++sizesShown;
    rows.SetSizeText(taskNo, songNo, song);
  }
  // The row of a task's song; nullptr when it has none.
  const TSongRow* Row(int32_t taskNo, int32_t songNo) const {
    const int r = rows.Find(taskNo, songNo);
    return r < 0 ? nullptr : &rows.Rows()[static_cast<size_t>(r)];
  }

  TSongRowList rows;
  std::vector<std::string> calls;  // "add task song title", "image task song image", "remove task song"
  std::string lastSizes;           // "total|song" of the latest sizes
  int sizesShown = 0;
};

}  // namespace sqtest
