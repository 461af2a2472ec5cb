#include "app/capture/capture_dialogs.h"

#include "platform/main_window_queue.h"
#include "view/main_messages.h"

void AskToStartSnifferShow(AskToStartSnifferView& v) {
  v.SetCaption("Start Monitoring");
  v.SetPrompt("Would you want to start monitoring now?");
  v.ShowPicture(1);
  v.ShowHelpButton(false);
}

void AskToStartSnifferYesClick(AskToStartSnifferView& v) {
  MainWindowQueue::Instance().PostMessage(WM_STARTSNIFFER, 0, 0);
  v.Close();
}

void AskToStartSnifferNoClick(AskToStartSnifferView& v) { v.Close(); }

void DispMemoClick(MemoAreaView& v, bool checked) {
  v.ShowMemo(checked);
  v.ShowDownloadPanel(!checked);
}
