#include "engine/download_drivers.h"

#include "engine/ftp_download.h"
#include "engine/http_download.h"
#include "engine/icy_recorder.h"
#include "engine/vosk_thread.h"

void InstallDownloadDrivers() {
  InstallHttpDownloadDrivers();
  InstallIcyStreamRecorder();
  TVoskDrivers d = *GetVoskDrivers();
  d.RunFtpDownload = RunFtpDownload;
  SetVoskDrivers(d);
}
