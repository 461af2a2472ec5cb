#pragma once
// ffprobe's view of a recorded song, for the window tests: its lines "format_name=mp3",
// "duration=...", "TAG:title=..." and "TAG:artist=...".
#include <QString>
#include <QStringList>

#include <string>

#include "test_env.h"

namespace sqtest {

inline QString ProbeSong(const std::string& ffprobe, const std::string& path) {
  const std::string out = MakeTempDir("probe") + "/out.txt";
  const int rc = RunProgram({ffprobe, "-v", "error", "-show_entries",
                             "format=format_name,duration:format_tags=title,artist", "-of", "default=nw=1",
                             "file:" + path},
                            "", out);
  if (rc != 0) return QString("ffprobe failed: %1").arg(rc);
  return QString::fromStdString(ReadFile(out));
}

// The duration line of ProbeSong's lines in seconds; 0 without one.
inline double ProbedDuration(const QString& probe) {
  for (const QString& line : probe.split('\n'))
    if (line.startsWith("duration=")) return line.mid(9).toDouble();
  return 0;
}

}  // namespace sqtest
