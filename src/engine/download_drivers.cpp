/*
 * Runs the install functions in turn: HTTP first, then the ICY recorder, then FTP.
 */
#include "engine/download_drivers.h"

#include "engine/ftp_download.h"
#include "engine/http_download.h"
#include "engine/icy_recorder.h"

void InstallDownloadDrivers() {
  InstallHttpDownloadDrivers();
  InstallIcyStreamRecorder();
  InstallFtpDownloadDriver();
}
