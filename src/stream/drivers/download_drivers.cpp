/*
 * Registers the download drivers by calling each family's install function in turn, RTMP and Real
 * included besides those the header lists.
 */
#include "stream/drivers/download_drivers.h"

#include "engine/ftp_download.h"
#include "engine/http_download.h"
#include "stream/quicktime/qt_session.h"
#include "stream/real/real_session.h"
#include "stream/rtmp/rtmp_recording.h"
#include "stream/wm/wm_completion.h"

void InstallDownloadDrivers() {
  InstallIcyStreamRecorder();
  InstallFtpDownloadDriver();
  InstallWmRecording();
  InstallQtRecording();
  InstallRtmpRecording();
  InstallRealRecording();
}
