#pragma once
// THttpCli: the HTTP/1.0 client over TWSocket. It belongs to the thread that creates it; its
// events run on that thread, inside GetSync's wait (or the thread's socket loop after StartRequest).
// AbortHttpRequest may also be called from another thread: the abort is then posted to the
// owner and applies to the request that runs at the time of the call.
#include <atomic>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/hidden_window.h"
#include "platform/wsocket.h"

enum THttpRequest { httpAbort = 0, httpGET = 1, httpPOST = 2, httpHEAD = 3 };

enum HttpStateValues {
  httpReady = 0,
  httpNotConnected = 1,
  httpConnected = 2,
  httpDnsLookup = 3,
  httpDnsLookupDone = 4,
  httpWaitingHeader = 5,
  httpWaitingBody = 6,
  httpAborting = 7,
};

class EHttpException : public std::runtime_error {
 public:
  EHttpException(const std::string& msg, int32_t error_code) : std::runtime_error(msg), ErrorCode(error_code) {}
  int32_t ErrorCode;
};

// The parts of an address as SplitHttpUrl gives them; all empty where the address has none.
struct THttpUrlParts {
  std::string Scheme, User, Password, Host, Port, Path;
};

// Splits an address. "./x" and "../x" resolve against the directory of previous_path. The
// scheme comes in lower case whatever its letters' case; the other parts as written (the login
// with its escapes, UnescapeUrlLogin decodes it), split as sqtext::SplitUrlAuthority splits
// them: a "#" in a password stays in the login, the host part ends at "/", "?" or "#".
THttpUrlParts SplitHttpUrl(const std::string& url, const std::string& previous_path = "");
// The value of a request's "Host" line: the host, and ":" + the port's number unless the port
// is empty or 80 ("019111" gives ":19111"; a port that is no number as it stands).
std::string HttpHostField(const std::string& host, const std::string& port);
// The target of a request line made from an address's path: the fragment cut off, "/" for an
// empty path and "/" before a query that has no path ("?x=1" asks for "/?x=1").
std::string HttpRequestTarget(const std::string& path);
// A path with its "." and ".." segments removed as RFC 3986 (5.2.4) does; a query or fragment
// after it is kept as it stands.
std::string RemoveDotSegments(const std::string& path);
// The file name of a request path: cut at "?", "document.htm" for a folder, at most 255 bytes.
std::string TrimDocName(const std::string& doc_name);
// 1-based: n = -1 the start of the last occurrence of sub (0 none); n > 0 the position of the last
// character of the n-th occurrence (text length + 1 when there are fewer); n = 0 gives 0.
int FindNthPos(const std::string& sub, const std::string& text, int n);
// "If-Modified-Since" text of a date-time counted in days since 1899-12-30.
std::string HttpDateText(double date_time);

// What the first line of a reply is: an HTTP/1.x status line, an ICY one ("ICY", blanks and a
// three-digit code, in any letter case), a page sent without a header (its first six characters
// "<HTML>" in any case), or none of them: then the reply is not read.
enum class THttpReplyStart { None, Status, Icy, Html };
THttpReplyStart HttpReplyStartOf(const std::string& line);
// The code and reason phrase of an HTTP/1.x status line: "HTTP/1." and a minor version (any
// letter case), blanks, a three-digit code, then the phrase after its blanks. False when the
// line is none.
bool ReadHttpStatusLine(const std::string& line, int32_t& code, std::string& reason);
// The failure of a request whose reply begins with none of the lines above.
extern const char* const HttpNoStatusLineText;

class THttpCli {
 public:
  using TNotifyEvent = std::function<void(THttpCli& sender)>;
  using TOnCommand = std::function<void(THttpCli& sender, std::string& s)>;
  using TDocDataEvent = std::function<void(THttpCli& sender, const char* buffer, int32_t len)>;
  using THttpRequestDone = std::function<void(THttpCli& sender, THttpRequest rq_type, uint16_t error)>;
  using TCookieRcvdEvent = std::function<void(THttpCli& sender, const std::string& data, bool& accept)>;
  using TSessionNotify = std::function<void(THttpCli& sender, uint16_t error)>;
  using TSocksErrorEvent = std::function<void(THttpCli& sender, int error, const std::string& msg)>;
  using TBeforeHeaderSendEvent =
      std::function<void(THttpCli& sender, const std::string& method, std::vector<std::string>& headers)>;

  THttpCli();
  ~THttpCli();
  THttpCli(const THttpCli&) = delete;
  THttpCli& operator=(const THttpCli&) = delete;

  // Request settings.
  std::string URL;
  std::string Port;
  std::string LocalAddr = "0.0.0.0";
  std::string Proxy;
  std::string ProxyPort = "80";
  std::string Sender;
  std::string Agent = "Mozilla/3.0 (compatible)";
  std::string Accept = "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*";
  std::string AcceptLanguage;
  std::string AcceptCharset;
  std::string MustConnection;
  std::string Reference;
  std::string Username, Password;
  std::string ProxyUsername, ProxyPassword;
  bool NoCache = false;
  double ModifiedSince = 0;  // days since 1899-12-30; 0 = none
  std::string Cookie;
  std::string ContentTypePost = "application/x-www-form-urlencoded";
  std::string ContentRangeBegin, ContentRangeEnd;
  std::string IfRange;  // sent as "If-Range" with a Range line, then cleared with it
  uint8_t HTTPStream = 0;
  int32_t Bandwidth = 0;
  std::string ClientID;
  std::string GUID;
  std::string RegionData;
  std::string SupportsMaximumASMBandwidth;
  std::string Accept_Language;
  std::string Language;
  std::string Icy_MetaData;
  std::string Keep_Alive;
  std::string PlayerCookie;
  std::string Accept_Encoding;
  std::string xClientGUID;
  std::string Pragmarate;
  std::ostream* ReceiveStream = nullptr;  // owned by the caller; every body chunk is written to it
  std::istream* SendStream = nullptr;     // owned by the caller; the body of a POST

  bool MultiThreaded() const { return multi_threaded_; }
  void SetMultiThreaded(bool on);
  // The SOCKS settings are the socket's.
  std::string& SocksServer() { return socket_->SocksServer; }
  std::string& SocksLevel() { return socket_->SocksLevel; }
  std::string& SocksPort() { return socket_->SocksPort; }
  std::string& SocksUsercode() { return socket_->SocksUsercode; }
  std::string& SocksPassword() { return socket_->SocksPassword; }
  TSocksAuthentication& SocksAuthentication() { return socket_->SocksAuthentication; }

  // Events, in the order of their declaration.
  TNotifyEvent OnTrace;  // never raised
  TNotifyEvent OnSessionConnected;
  TNotifyEvent OnHeaderData;
  TOnCommand OnCommand;
  TNotifyEvent OnHeaderBegin;
  TNotifyEvent OnHeaderEnd;
  TNotifyEvent OnRequestHeaderBegin;
  TNotifyEvent OnRequestHeaderEnd;
  TNotifyEvent OnDocBegin;
  TDocDataEvent OnDocData;
  TNotifyEvent OnDocEnd;
  TNotifyEvent OnSendBegin;
  TDocDataEvent OnSendData;
  TNotifyEvent OnSendEnd;
  TNotifyEvent OnStateChange;
  THttpRequestDone OnRequestDone;
  TNotifyEvent OnLocationChange;
  TCookieRcvdEvent OnCookie;
  TSessionNotify OnSocksConnected;
  TNotifyEvent OnSocksAuthState;  // never raised
  TSocksErrorEvent OnSocksError;
  TNotifyEvent OnSocketError;
  TBeforeHeaderSendEvent OnBeforeHeaderSend;

  // Reply and request state.
  HttpStateValues State() const { return state_; }
  THttpRequest RequestType() const { return request_type_; }
  int32_t StatusCode() const { return status_code_; }
  const std::string& ReasonPhrase() const { return reason_phrase_; }
  int64_t ContentLength() const { return content_length_; }
  const std::string& ContentType() const { return content_type_; }
  const std::string& Location() const { return location_; }
  // The port of the address asked for (empty for the scheme's default); never the proxy's.
  const std::string& TargetPort() const { return target_port_; }
  const std::string& DocName() const { return doc_name_; }
  const std::string& LastLine() const { return last_line_; }
  const std::string& AcceptRanges() const { return accept_ranges_; }
  const std::vector<std::string>& ReplyHeaders() const { return reply_headers_; }
  const std::vector<std::string>& AuthChallenges() const { return auth_challenges_; }
  int64_t ReceivedCount() const { return received_count_; }
  int64_t SentCount() const { return sent_count_; }
  uint16_t ErrorCode() const { return error_code_; }
  bool Connected() const { return connected_; }
  // The client itself found the reply bad (no status line, a line too long, a header cut off,
  // too many relocations); ReasonPhrase says why.
  bool ReplyFailed() const { return client_failed_; }

  // GET of URL to its end; raises EHttpException with ReasonPhrase and StatusCode when the status
  // is above 399 (every failure and abort leaves 404), or "HTTP component is busy".
  void GetSync();
  void RunRequestSync(THttpRequest kind);
  // Starts a request and returns at once; the events follow from the thread's socket loop.
  void StartRequest(THttpRequest kind);
  // Ends the running request; from any thread, also from inside an event.
  void AbortHttpRequest();

  // Relocations one request follows at most; one more fails it with TooManyRelocations set.
  static constexpr int kMaxRelocations = 20;
  bool TooManyRelocations() const { return relocations_ > kMaxRelocations; }

  HWND Handle() const { return window_.Handle(); }
  TWSocket& CtrlSocket() { return *socket_; }

 private:
  enum class LineHandler { None, Header, Body };
  enum class ClosedHandler { Session, Relocation, Ignore };
  enum WindowMsg : uint32_t { kMsgRequestDone = 1, kMsgSetReady, kMsgRestart, kMsgAbort };
  static constexpr int kRcvBufSize = 8192;
  // Body data is read in larger pieces: a body chunk holds at most this many bytes.
  static constexpr int kBodyBufSize = 65536;
  // Reads of body data for one readiness of the socket: the rest waits for the next round of
  // the thread's loop, so that its queue still runs while a fast peer sends.
  static constexpr int kBodyReadsPerEvent = 16;
  static constexpr int kSendBufSize = 8193;

  void WndProc(uint32_t msg, int64_t wparam, int64_t lparam);
  void ChangeState(HttpStateValues s);
  void PostSetReady();
  void ResetReply();
  void StartConnect();
  void Disconnect();
  void SendRequest(const std::string& method, const std::string& version);
  void SendHeaderLine(const std::string& line);
  void HandleDnsLookupDone(uint16_t error);
  void HandleSessionConnected(uint16_t error);
  void HandleSessionClosed(uint16_t error);
  void HandleRelocationClosed();
  void HandleDataAvailable(uint16_t error);
  void HandleDataSent(uint16_t error);
  void ProcessHeaderLine();
  // Hands one piece of the body on; ProcessBodyChunk() the one in last_line_.
  void ProcessBodyChunk(const char* data, size_t len);
  void ProcessBodyChunk() { ProcessBodyChunk(last_line_.data(), last_line_.size()); }
  void RunLineHandler();
  void WorkOutRelocation(const std::string& value);
  void FailRequest(const std::string& reason);
  void RaiseLineTooLong();
  bool AbortedSince(uint64_t gen) const { return abort_gen_ != gen; }
  void Raise(const TNotifyEvent& ev) {
    if (ev) ev(*this);
  }

  std::thread::id owner_;
  bool multi_threaded_ = false;
  HttpStateValues state_ = httpReady;
  THttpRequest request_type_ = httpGET;
  int32_t status_code_ = 0;
  std::string reason_phrase_;
  int64_t content_length_ = -1;
  std::string content_type_;
  std::string location_;
  std::string doc_name_;
  std::string last_line_;
  std::string accept_ranges_;
  std::vector<std::string> reply_headers_;
  std::vector<std::string> auth_challenges_;
  int64_t received_count_ = 0;
  int64_t sent_count_ = 0;
  uint16_t error_code_ = 0;
  bool connected_ = false;

  std::string host_name_;      // host the socket connects to: the target or the proxy
  std::string target_host_;    // host of the "Host: " line
  std::string target_port_;    // port of the "Host: " line: the target's, never the proxy's
  std::string request_path_;   // path, or the whole address through a proxy
  std::string proxy_port_used_;
  bool location_pending_ = false;
  int relocations_ = 0;  // followed since StartRequest
  bool header_in_progress_ = false;
  int header_line_count_ = 0;
  int body_chunk_count_ = 0;
  bool sending_ = false;
  bool client_failed_ = false;  // the client itself found the reply bad; keep its reason
  LineHandler line_handler_ = LineHandler::None;
  ClosedHandler closed_handler_ = ClosedHandler::Session;
  std::string last_line_end_;   // the line end taken off the last line
  uint64_t abort_gen_ = 0;
  std::atomic<uint64_t> request_serial_{0};

  char rcv_buf_[kRcvBufSize];
  std::vector<char> body_buf_ = std::vector<char>(kBodyBufSize);
  int rcv_count_ = 0;
  char send_buf_[kSendBufSize];
  std::string header_buf_;

  std::unique_ptr<TWSocket> socket_;
  THiddenWindow window_;
};
