#pragma once
// TFtpClient: an FTP client over TWSocket, synchronous on the thread that creates it. Each
// request (Open, User, Pass, TypeSet, Size, Dir, RestGet) sends its commands and runs the
// thread's socket loop until the request is done, failed, timed out or aborted; StatusCode and
// LastResponse then hold the last reply (or a local code, see below) and OnRequestDone has run.
//
// Data connections are passive (PASV; the data connection goes to the control connection's host,
// never to an address the server names) or active (PORT on the control connection's local
// address; only a connection from the server's address is accepted). With a SOCKS proxy both the
// control and the data connection go through it, and data connections are always passive.
//
// Abort closes both connections; from another thread it is posted to the owner's queue and takes
// effect in the owner's loop (the running request, or the next one, then fails at once). An
// abort leaves StatusCode at the last reply received.
//
// Local codes when no reply says otherwise: 0 the connection could not be made, 421 the control
// connection was lost or timed out, 426 the data connection failed or timed out, 451 a local file
// could not be written, 501 a command held a control byte, below 0x20 or 0x7F (it is not sent).
// Sizes and positions are 64-bit.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/hidden_window.h"
#include "platform/wsocket.h"

// A command as it goes out on the control connection: every byte 0xFF doubled (the Telnet
// escape of IAC), then CRLF.
std::string FtpCommandLine(const std::string& cmd);

enum TFtpRequest {
  ftpNone,
  ftpOpenAsync,
  ftpUserAsync,
  ftpPassAsync,
  ftpTypeSetAsync,
  ftpSizeAsync,
  ftpDirAsync,
  ftpLsAsync,
  ftpDirectoryAsync,
  ftpListAsync,
  ftpRestGetAsync,
};

enum TFtpConnectionType { ftpDirect, ftpSocks4, ftpSocks4A, ftpSocks5 };

// Files are always opened shared on this platform; the mode is kept for callers.
enum TFtpShareMode { ftpShareCompat, ftpShareExclusive, ftpShareDenyWrite, ftpShareDenyRead, ftpShareDenyNone };

// Options bits.
constexpr uint32_t ftpNoAutoResumeAt = 1;  // the caller sets ResumeAt; the local file's size is not used

class TFtpClient {
 public:
  using TDisplayEvent = std::function<void(TFtpClient& sender, const std::string& line)>;
  using TProgressEvent = std::function<void(TFtpClient& sender, int64_t count, bool& abort)>;
  using TRequestDone = std::function<void(TFtpClient& sender, TFtpRequest request, uint16_t error)>;

  // Largest block read from a data connection at once.
  static constexpr int BlockSize = 65536;

  TFtpClient();
  ~TFtpClient();  // closes both connections without events
  TFtpClient(const TFtpClient&) = delete;
  TFtpClient& operator=(const TFtpClient&) = delete;

  // Settings.
  std::string HostName;
  std::string Port = "21";
  std::string UserName;
  std::string PassWord;
  std::string HostFileName;
  std::string LocalFileName;  // target of Dir
  bool Binary = true;         // TYPE I, else TYPE A
  bool Passive = true;
  int Timeout = 15;           // seconds without any reply or data before a request fails
  bool MultiThreaded = false; // kept for callers; the client always belongs to its thread
  bool DisplayFileFlag = false;  // show the listing lines through OnDisplay
  uint32_t Options = 0;
  TFtpShareMode ShareMode = ftpShareDenyNone;
  int64_t ResumeAt = 0;       // RestGet starts here (REST when above 0)
  int LocalStream = -1;       // file descriptor RestGet writes into at ResumeAt onwards (not owned)

  TFtpConnectionType ConnectionType = ftpDirect;
  std::string SocksServer;
  std::string SocksPort = "1080";  // the SOCKS version follows ConnectionType
  std::string SocksUsercode;
  std::string SocksPassword;
  TSocksAuthentication SocksAuthentication = socksNoAuthentication;

  // Events, on the owner thread.
  TDisplayEvent OnDisplay;     // "> command" for each command sent, "< line" for each reply line
  TProgressEvent OnProgress;   // after each data block (count: ResumeAt + bytes so far)
  TRequestDone OnRequestDone;  // after each request; error 0 when the final reply was below 400

  // Requests; each returns true when its final reply is the expected one.
  bool Open();      // connect and read the welcome (220)
  bool User();      // USER (331 or 230)
  bool Pass();      // PASS (230 or 202)
  bool TypeSet();   // TYPE I or TYPE A by Binary
  bool Size();      // SIZE of HostFileName (213; SizeResult)
  bool Dir();       // LIST of HostFileName into the file LocalFileName
  bool RestGet();   // REST ResumeAt (when above 0) and RETR HostFileName into LocalStream
  // Closes both connections; any thread may call it.
  void Abort();

  int StatusCode = 0;
  std::string LastResponse;        // the last reply's last line
  int64_t SizeResult = -1;         // from the last good SIZE reply
  int64_t ByteCount = 0;           // bytes of the last transfer
  int LastBlockSize = 0;           // size of the last block read; the progress handler may clear it
  bool Connected() const;
  bool Aborted() const { return aborted_; }
  // The client's window: Abort from another thread posts to it.
  HWND Handle() const { return window_.Handle(); }

  // Posts an abort to the client of this window from any thread; false when it is gone.
  static bool PostAbort(HWND wnd);

 private:
  enum WindowMsg : uint32_t { kMsgAbort = 1 };
  struct Reply {
    int Code = 0;
    std::string Last;
  };

  void WndProc(uint32_t msg, int64_t wparam, int64_t lparam);
  void AbortNow();
  void ApplySocks(TWSocket& s) const;
  bool SocksInUse() const { return ConnectionType != ftpDirect && !SocksServer.empty(); }

  bool Begin(TFtpRequest rq);
  bool Finish(TFtpRequest rq, bool ok);
  bool Fail(TFtpRequest rq, int code, const std::string& text);

  // One round of the owner's loop: waits at most wait_ms for any socket or message.
  void Pump(uint32_t wait_ms);
  // Runs the loop until done() or a failure; false on time-out, abort or lost control.
  bool WaitFor(const std::function<bool()>& done);
  bool SendCommand(const std::string& cmd);
  bool WaitReply(Reply& r);
  // Sends cmd and waits for its final (non-1xx) reply; false when none came.
  bool Command(const std::string& cmd, Reply& r);
  void Touch();

  void CtrlDataAvailable();
  void CtrlClosed(uint16_t error);
  void TakeCtrlLine(std::string line);

  // Data connection.
  bool OpenDataConnection();  // PASV + connect, or PORT + listen
  bool TransferRequest(TFtpRequest rq, const std::string& cmd, int file_fd, int64_t base, bool listing);
  void DataBlock(const char* buf, int n);
  void DataReadSocket();
  void DataReadRaw();
  void AcceptActive();
  void CloseData();

  THiddenWindow window_;
  std::thread::id owner_;
  std::unique_ptr<TWSocket> ctrl_;
  bool ctrl_open_ = false;
  bool ctrl_lost_ = false;
  std::string ctrl_in_;
  std::vector<std::string> reply_lines_;  // lines of the reply being read
  std::vector<Reply> replies_;            // complete replies not yet taken
  int reply_code_ = 0;                    // code of a multi-line reply being read
  bool aborted_ = false;
  bool quit_seen_ = false;
  uint32_t last_activity_ = 0;
  bool ctrl_connecting_ = false;
  int ctrl_connect_error_ = 0;

  std::unique_ptr<TWSocket> data_;     // passive data connection
  std::vector<std::unique_ptr<TWSocket>> retired_;  // closed inside their own events
  int listen_fd_ = -1;                 // active mode: waiting for the server
  int active_fd_ = -1;                 // active mode: the accepted connection
  uint32_t server_ip_ = 0;             // network order, for the active-mode check
  bool data_connected_ = false;
  bool data_done_ = false;
  int data_error_ = 0;                 // 426 or 451 when the data side failed
  int data_fd_ = -1;                   // where received bytes go
  int64_t data_base_ = 0;              // file position of the first byte
  bool data_listing_ = false;
  std::string listing_tail_;           // incomplete listing line for DisplayFileFlag
};
