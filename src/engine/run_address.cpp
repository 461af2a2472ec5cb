/*
 * Chooses the address a task's run connects to and splits it into the parts a session needs.
 * RunAddressOf ranks the task's addresses; SplitTaskUrl parses the winner, then fills in a missing
 * port and after it a missing login, all within one WithTask callback so that the parts come from
 * one state of the task.
 */
#include "engine/run_address.h"

#include <mutex>
#include <stdexcept>

#include "platform/ascii_text.h"
#include "stations/station_table.h"
#include "tasks/run_options.h"
#include "tasks/site_infos.h"
#include "tasks/task_globals.h"
#include "tasks/task_table.h"
#include "tasks/url_escape.h"
#include "tasks/url_parse.h"

int32_t StationEntryOf(const DownTaskInfo& t) {
  if (t.CategoryKey.empty() || t.CategoryKey[0] != '!') return 0;
  try {
    // "!12" looks up station 12. A number too large for int throws out_of_range, which is also a
    // logic_error, and so gives 0 too.
    return FindLiveBroadcastIndex(std::stoi(sqtext::TrimOf(t.CategoryKey.substr(1), " \t\r\n")));
  } catch (const std::logic_error&) {
    return 0;  // no number after the "!"
  }
}

std::string RunAddressOf(const DownTaskInfo& t) {
  if (t.StreamKind == StreamKindValues::FlashVideo && !t.MediaURL.empty()) return t.MediaURL;
  if (!t.RedirectURL.empty()) return t.RedirectURL;
  // The station's address counts only while its entry can still be found; otherwise the source
  // address is used.
  if (StationEntryOf(t) > 0 && !t.StationURL.empty()) return t.StationURL;
  return t.SourceURL;
}

std::string RunAddressOfTask(int32_t taskNo) {
  return WithTask(taskNo, [](const DownTaskInfo& t) { return RunAddressOf(t); }).value_or(std::string());
}

TRunAddress SplitTaskUrl(int32_t taskNo, const TRunOptions& options) {
  TRunAddress a;
  WithTask(taskNo, [&](DownTaskInfo* t) {
    ParseUrl(RunAddressOf(*t), a.Proto, a.User, a.Password, a.Host, a.Port, a.Path);
    if (a.Port.empty()) {
      // The port follows CurrentProtocol, not the scheme just parsed; a protocol without a case
      // leaves it empty.
      switch (t->CurrentProtocol) {
        case ProtocolValues::None:
        case ProtocolValues::Http: a.Port = "80"; break;
        case ProtocolValues::Mms: a.Port = std::to_string(options.MMSServerPort); break;
        case ProtocolValues::Rtsp:
        case ProtocolValues::Pnm: a.Port = std::to_string(options.RTSPServerPort); break;
        case ProtocolValues::Ftp: a.Port = "21"; break;
        case ProtocolValues::Rtmp: a.Port = "1935"; break;
        default: break;
      }
    }
    if (!a.User.empty()) {
      // The address's own login is sent decoded; the lent ones below as they were typed.
      a.User = UnescapeUrlLogin(a.User);
      a.Password = UnescapeUrlLogin(a.Password);
      return;
    }
    // Only an enabled entry for the same host and port lends its login.
    if (const TQKSiteInfo* s = SiteAt(FindSiteLogin(t->SourceURL))) {
      a.User = s->SiteUsername;
      a.Password = s->SitePassword;
      return;
    }
    if (t->Login().UseLogin == 1) {
      a.User = t->Login().LoginUser;
      a.Password = t->Login().LoginPassword;
    } else if (t->CurrentProtocol == ProtocolValues::Ftp) {
      a.User = "anonymous";
      a.Password = options.FtpLoginEmail;
    }
  });
  return a;
}
