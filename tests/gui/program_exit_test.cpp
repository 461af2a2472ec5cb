// The program's end when its display goes away (the X server ends: a logout, a lost remote
// session) while a task runs: a download from a server that sends slowly, and a station's
// recording. Each round starts an X server of its own (Xvfb) and the built program on it, hands
// the program the address as another program does (the hand-over socket's WM_COPYDATA), ends
// the X server once the task writes, and checks how the program ended and what it left.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "app/shell/gui/display_loss_watch.h"
#include "app/shell/hand_over_frame.h"
#include "app/shell/single_instance.h"
#include "peer_server.h"
#include "platform/capture_records.h"
#include "qtest_main.h"
#include "song_probe.h"
#include "started_program.h"

namespace display_loss {

// Rounds of each case: the address sanitizer's program starts and stops slowly, so its build
// runs fewer.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kRounds = 10;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int kRounds = 10;
#else
constexpr int kRounds = 20;
#endif
#else
constexpr int kRounds = 20;
#endif

// An X server of its own on a free display number; Stop() ends it as a session's end does.
class XServer {
 public:
  // Empty on success, else why it did not start.
  std::string Start(const std::string& xvfb, const std::string& logDir) {
    // Above the numbers xvfb-run -a takes first.
    for (int n = 200; n < 400; ++n) {
      const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
      if (sqtest::Exists(lock)) continue;
      if (!proc_.Start({xvfb, ":" + std::to_string(n), "-screen", "0", "800x600x24", "-nolisten", "tcp"},
                       logDir + "/xvfb.log"))
        return "cannot start Xvfb";
      const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
      // Another server took the number first: this one ends at once.
      const bool ended = !QTest::qWaitFor([&] { return sqtest::Exists(socket) || proc_.Exited(); }, sqtest::kWaitMs);
      if (!ended && proc_.Running() && sqtest::Exists(socket)) {
        display_ = n;
        return {};
      }
      proc_.Stop();
    }
    return "no free display number: " + sqtest::ReadFile(logDir + "/xvfb.log");
  }
  QString Display() const { return ":" + QString::number(display_); }
  void Stop() { proc_.Stop(); }

 private:
  sqtest::PeerProcess proc_;
  int display_ = -1;
};

// A round's program: its own home, documents and runtime folders (so its lock, its socket and
// its save folder are the round's), on the round's X server.
struct ProgramHome {
  std::string Home, Runtime, SaveFolder;
  QProcessEnvironment Environment(const QString& display) const {
    QProcessEnvironment env = sqtest::ProgramEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("DISPLAY", display);
    env.remove("XAUTHORITY");
    env.insert("HOME", QString::fromStdString(Home));
    for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
      env.insert(var, QString::fromStdString(Home + "/" + var));
    env.insert("XDG_DOCUMENTS_DIR", QString::fromStdString(Home + "/Documents"));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(Runtime));
    return env;
  }
  QString Socket() const { return QString::fromStdString(Runtime + "/" + SingleInstanceName); }
};

ProgramHome MakeProgramHome() {
  ProgramHome h;
  h.Home = sqtest::MakeTempDir("program-home");
  h.Runtime = h.Home + "/runtime";
  ::mkdir(h.Runtime.c_str(), 0700);
  h.SaveFolder = h.Home + "/Documents/quennix/Sonorquill/";
  return h;
}

// Hands the address to the program as another program does: WM_COPYDATA with a plain address,
// which starts a task at once.
bool HandOverAddress(const QString& socket, const std::string& url) {
  QLocalSocket s;
  s.connectToServer(socket);
  if (!s.waitForConnected(sqtest::kWaitMs)) return false;
  const std::string frame =
      EncodeHandOverFrame(WM_COPYDATA, CopyDataCode::PlainAddress, 0, url + std::string(1, '\0'));
  s.write(frame.data(), qint64(frame.size()));
  while (s.bytesToWrite() > 0)
    if (!s.waitForBytesWritten(sqtest::kWaitMs)) return false;
  s.disconnectFromServer();
  return true;
}

// The files in the save folder (their names); none when it does not exist.
QStringList SavedFiles(const ProgramHome& h) {
  return QDir(QString::fromStdString(h.SaveFolder)).entryList(QDir::Files, QDir::Name);
}

// The file begins with the served file's first n bytes (read while it is written: the bytes
// past them may change meanwhile).
bool BeginsWithServed(const std::string& path, const std::string& served, size_t n) {
  QFile f(QString::fromStdString(path));
  if (!f.open(QIODevice::ReadOnly)) return false;
  const QByteArray head = f.read(qint64(n));
  return size_t(head.size()) == n && served.compare(0, n, head.constData(), n) == 0;
}

// How many leading bytes of the file are the served file's; the rest must be zero bytes (the
// file is allocated at its full size), else -1. For a file nobody writes any more.
int64_t ServedPrefix(const std::string& path, const std::string& served) {
  const std::string bytes = sqtest::ReadFile(path);
  if (bytes.size() > served.size()) return -1;
  size_t k = 0;
  while (k < bytes.size() && bytes[k] == served[k]) ++k;
  if (bytes.find_first_not_of('\0', k) != std::string::npos) return -1;
  return int64_t(k);
}

}  // namespace display_loss

using namespace display_loss;

class ProgramExitTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    for (const char* program : {"Xvfb", "nginx", "icecast2", "ffmpeg", "ffprobe"}) {
      if (sqtest::FindProgram(program).empty()) {
        if (sqtest::InCi()) QFAIL(qPrintable(QString("peer program missing in CI: ") + program));
        QSKIP(qPrintable(QString("peer program missing: ") + program));
      }
    }
    xvfb_ = sqtest::FindProgram("Xvfb");
    ffprobe_ = sqtest::FindProgram("ffprobe");
  }

  // A download from a server that sends slowly: its partial file stays as a stop leaves it (the
  // served file's first bytes, the rest of its size unwritten) and nothing else is in the folder.
  // Also with the toolkit's warnings switched off, so that the program never hears that the
  // display broke: the toolkit's own exit() then runs the same end.
  void displayGoneDuringADownload_data() {
    QTest::addColumn<QString>("loggingRules");
    QTest::addColumn<int>("rounds");
    QTest::newRow("toolkit says so") << QString() << kRounds;
    QTest::newRow("toolkit warnings off") << QString("*.warning=false") << 3;
  }
  void displayGoneDuringADownload() {
    QFETCH(QString, loggingRules);
    QFETCH(int, rounds);
    const std::string root = sqtest::MakeTempDir("served");
    std::string served;
    for (int i = 0; served.size() < 8 * 1024 * 1024; ++i) served += "block " + std::to_string(i) + "\n";
    sqtest::WriteFile(root + "/big.bin", served);
    ::chmod(root.c_str(), 0755);
    ::chmod((root + "/big.bin").c_str(), 0644);
    sqtest::NginxPeer server(root, "    limit_rate 256k;\n");
    const std::string why = server.Start();
    QVERIFY2(why.empty(), why.c_str());

    const std::string partial = "big.bin.kaplo";
    for (int round = 1; round <= rounds; ++round) {
      const QByteArray at = "round " + QByteArray::number(round);
      const ProgramHome home = MakeProgramHome();
      // The download writes: the partial file holds the first 64 KiB.
      auto writes = [&] { return BeginsWithServed(home.SaveFolder + partial, served, 65536); };
      EndsWhenTheDisplayGoes(home, server.Url("/big.bin"), writes, at, loggingRules);
      if (QTest::currentTestFailed()) return;
      QVERIFY2(SavedFiles(home) == QStringList({QString::fromStdString(partial)}),
               (at + ": " + SavedFiles(home).join(", ").toUtf8()).constData());
      QVERIFY2(ServedPrefix(home.SaveFolder + partial, served) >= 65536, at.constData());
    }
  }

  // A station's recording: the song being recorded is closed as a stop closes it, renamed from
  // its temporary name to its title and tagged.
  void displayGoneDuringAStationRecording() {
    sqtest::IcecastPeer station(sqtest::IcecastStation{"Lost Display Radio", "Test Tones", "http://radio.test/", 128});
    const std::string why = station.Start();
    QVERIFY2(why.empty(), why.c_str());
    QVERIFY(station.SetTitle("Lost Artist - Lost Song"));

    for (int round = 1; round <= kRounds; ++round) {
      const QByteArray at = "round " + QByteArray::number(round);
      const ProgramHome home = MakeProgramHome();
      // The song's audio grows in its temporary file.
      auto records = [&] {
        for (const QString& name : SavedFiles(home))
          if (name.endsWith(".kaplo")) return QFileInfo(QString::fromStdString(home.SaveFolder) + name).size() > 24000;
        return false;
      };
      EndsWhenTheDisplayGoes(home, station.MountUrl(), records, at);
      if (QTest::currentTestFailed()) return;
      QVERIFY2(SavedFiles(home) == QStringList({"Lost Artist - Lost Song.mp3"}),
               (at + ": " + SavedFiles(home).join(", ").toUtf8()).constData());
      const QString probe = sqtest::ProbeSong(ffprobe_, home.SaveFolder + "Lost Artist - Lost Song.mp3");
      QVERIFY2(probe.contains("format_name=mp3"), (at + ": " + probe.toUtf8()).constData());
      QVERIFY2(sqtest::ProbedDuration(probe) > 1.0, (at + ": " + probe.toUtf8()).constData());
      QVERIFY2(probe.contains("TAG:title=Lost Song"), (at + ": " + probe.toUtf8()).constData());
      QVERIFY2(probe.contains("TAG:artist=Lost Artist"), (at + ": " + probe.toUtf8()).constData());
    }
  }

 private:
  // One round: an X server and the program on it, the address handed over; once the task
  // writes (`writing`), the X server ends. The program says why it ends and ends with its
  // non-zero code, never by a signal, and without a sanitizer's report.
  // loggingRules: the toolkit's logging rules the program runs with (none when empty).
  void EndsWhenTheDisplayGoes(const ProgramHome& home, const std::string& url, const std::function<bool()>& writing,
                              const QByteArray& at, const QString& loggingRules = {}) {
    XServer x;
    const std::string xWhy = x.Start(xvfb_, home.Home);
    QVERIFY2(xWhy.empty(), xWhy.c_str());
    sqtest::StartedPrograms programs;
    QProcessEnvironment env = home.Environment(x.Display());
    if (!loggingRules.isEmpty()) env.insert("QT_LOGGING_RULES", loggingRules);
    QProcess& program = programs.Start({}, env);
    QTRY_VERIFY2_WITH_TIMEOUT(QFileInfo::exists(home.Socket()), at.constData(), sqtest::kWaitMs);
    QVERIFY2(HandOverAddress(home.Socket(), url), at.constData());
    QTRY_VERIFY2_WITH_TIMEOUT(writing(), at.constData(), sqtest::kWaitMs);
    x.Stop();
    QVERIFY2(program.waitForFinished(sqtest::kWaitMs), at.constData());
    const QByteArray said = program.readAllStandardError();
    QVERIFY2(program.exitStatus() == QProcess::NormalExit && program.exitCode() == DisplayLostExitCode,
             (at + ": " + sqtest::EndOf(program, said)).constData());
    QVERIFY2(said.contains(DisplayLostText) && !said.contains("Sanitizer"), (at + ": " + said).constData());
  }

  std::string xvfb_;
  std::string ffprobe_;
};

SQ_QTEST_MAIN(ProgramExitTest)
#include "program_exit_test.moc"
