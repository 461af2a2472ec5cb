/*
 * Runs HTTP/1.0 requests over an event-driven socket: an address is split, the host looked up and
 * connected to, the request header sent, and the reply read line by line up to the empty line and
 * then as body blocks. state_ tells which step is under way, line_handler_ how received bytes are
 * read, and closed_handler_ what a closing connection means. Ready, restart and cross-thread abort
 * go through the client's own window with the request's serial, so a message left from an earlier
 * request does nothing. Event handlers may abort the request they are called from, so steps that
 * follow one compare abort_gen_ first.
 */
#include "engine/http_client.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/ascii_text.h"
#include "platform/number_text.h"
#include "platform/url_authority.h"
#include "tasks/base64.h"
#include "tasks/url_escape.h"
#include "tasks/url_parse.h"

namespace {

using sqtext::Copy;
using sqtext::IsBlank;
using sqtext::Lower;
using sqtext::LowerCase;
using sqtext::PortNumber;
using sqtext::PortText;
using sqtext::StartsWith;
using sqtext::StartsWithNoCase;
using sqtext::Trim;
using sqtext::UpperCase;
using sqtext::UrlAuthorityAt;

// A decimal integer with an optional sign and nothing else; false when the text is not one.
bool ParseInt64(const std::string& text, int64_t& out) {
  if (text.empty()) return false;
  size_t i = 0;
  bool neg = false;
  if (text[0] == '-' || text[0] == '+') {
    neg = text[0] == '-';
    i = 1;
  }
  // A lone sign has no digits and is refused.
  if (i >= text.size()) return false;
  uint64_t v = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return false;
    // Tested before multiplying: v may be at most (INT64_MAX - digit) / 10, so the next value
    // never passes INT64_MAX. INT64_MIN is therefore refused too, its magnitude being one larger.
    if (v > (static_cast<uint64_t>(INT64_MAX) - static_cast<uint64_t>(c - '0')) / 10) return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  out = neg ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
  return true;
}

// The folder part of a path or address: up to and including the last "/" or ":" before any "?".
std::string DirectoryOf(const std::string& path) {
  // The query goes first, so that a slash inside it is not taken for a folder: "/a/b.htm?x=/c"
  // gives "/a/".
  std::string base = path.substr(0, path.find('?'));
  size_t k = base.find_last_of("/:");
  return k == std::string::npos ? std::string() : base.substr(0, k + 1);
}

// One folder up: "/a/b/" gives "/a/"; the top gives "".
std::string ParentFolder(const std::string& dir) {
  if (dir.empty()) return dir;
  // Drops the folder's own closing slash, so that the search below finds the one before it.
  std::string d = dir.substr(0, dir.size() - 1);
  size_t k = d.rfind('/');
  return k == std::string::npos ? std::string() : d.substr(0, k + 1);
}

// "scheme://host[:port]" of a whole address, without its path.
std::string SchemeAndAuthority(const std::string& address) {
  size_t p = address.find("://");
  size_t from = p == std::string::npos ? 0 : p + 3;
  return address.substr(0, UrlAuthorityAt(address, from).End);
}

// A scheme's letters may be of either case ("HTTP://" is "http://").
bool IsSchemeChar(char c) {
  const char l = Lower(c);
  return (l >= 'a' && l <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The reference of a Location line resolved against the path of the request it answers; ref
// is a path ("/x"), a query ("?q") or a relative path ("x", "../x").
std::string ResolveRelativePath(const std::string& base_path, const std::string& ref) {
  const std::string base = base_path.substr(0, base_path.find('?'));
  if (StartsWith(ref, "/")) return RemoveDotSegments(ref);
  // A query alone replaces only the query: "/a/b?x" with "?y" gives "/a/b?y".
  if (StartsWith(ref, "?")) return (base.empty() ? std::string("/") : base) + ref;
  std::string dir = DirectoryOf(base);
  if (dir.empty()) dir = "/";
  return RemoveDotSegments(dir + ref);
}

}  // namespace

// ---- address and name utilities ----

std::string RemoveDotSegments(const std::string& path) {
  // The query and fragment are set aside, as dots in them are plain text. The loop then moves
  // segments from in to out: "/a/b/../c?x=../y" collects "/a" and "/b", drops "/b" at "/../", adds
  // "/c" and ends as "/a/c?x=../y".
  const size_t q = path.find_first_of("?#");
  std::string in = path.substr(0, q);
  const std::string tail = q == std::string::npos ? std::string() : path.substr(q);
  std::string out;
  while (!in.empty()) {
    if (StartsWith(in, "../")) {
      in.erase(0, 3);
    } else if (StartsWith(in, "./")) {
      in.erase(0, 2);
    } else if (StartsWith(in, "/./")) {
      // Two characters go, not three: the slash left behind begins the next segment, so "/./b"
      // becomes "/b".
      in.erase(0, 2);
    } else if (in == "/.") {
      in = "/";
    } else if (StartsWith(in, "/../") || in == "/..") {
      in = in.size() == 3 ? std::string("/") : in.substr(3);
      // Removes the last collected segment together with its leading slash. With nothing collected
      // there is nothing to remove, so "/../x" ends as "/x".
      const size_t k = out.rfind('/');
      out.erase(k == std::string::npos ? 0 : k);
    } else if (in == "." || in == "..") {
      in.clear();
    } else {
      // Searching from position 1 skips the segment's own leading slash; at least one character is
      // moved each time, so the loop ends.
      const size_t next = in.find('/', 1);
      const size_t n = next == std::string::npos ? in.size() : next;
      out += in.substr(0, n);
      in.erase(0, n);
    }
  }
  return out + tail;
}

// The form of the address picks the branch. "./" and "../" are resolved against previous_path and,
// like "/x", yield a path without a host. What the later branches leave in rest is read as
// authority plus path: "host:8080/a" gives Host "host", Port "8080", Path "/a" and an empty
// Scheme, which StartRequest then takes for http.
THttpUrlParts SplitHttpUrl(const std::string& url, const std::string& previous_path) {
  THttpUrlParts r;
  if (StartsWith(url, "./") || StartsWith(url, "../")) {
    // With previous_path "/a/b/c.htm" the folder is "/a/b/"; "../d" takes it up to "/a/" and
    // yields "/a/d".
    std::string dir = DirectoryOf(previous_path);
    std::string rest = url;
    for (;;) {
      if (StartsWith(rest, "./")) {
        rest.erase(0, 2);
      } else if (StartsWith(rest, "../")) {
        rest.erase(0, 3);
        dir = ParentFolder(dir);
      } else {
        break;
      }
    }
    r.Path = dir + rest;
    return r;
  }
  std::string rest;
  size_t p = url.find("://");
  if (p != std::string::npos) {
    std::string candidate = url.substr(0, p);
    bool valid = true;
    for (char c : candidate) valid = valid && IsSchemeChar(c);
    if (valid) {
      r.Scheme = LowerCase(candidate);
      rest = url.substr(p + 3);
    } else {
      r.Scheme = "http";
      rest = url;
    }
  } else if (StartsWith(url, "/")) {
    r.Scheme = "http";
    // Two slashes introduce a host; a single one is a path on the present server, returned with an
    // empty Host.
    if (!StartsWith(url, "//")) {
      r.Path = url;
      return r;
    }
    rest = url.substr(2);
  } else if (LowerCase(url.substr(0, 5)) == "http:") {
    r.Scheme = "http";
    // A single slash behind "http:" marks a path without a host: "http:/ab" gives Path "/ab".
    if (url.size() > 6 && url[6] != '/') {
      r.Path = url.substr(5);
      return r;
    }
    rest = url.substr(5);
    if (StartsWith(rest, "//")) rest.erase(0, 2);
  } else if (LowerCase(url.substr(0, 7)) == "mailto:") {
    r.Scheme = "mailto";
    rest = url.substr(7);
  } else {
    rest = url;
  }
  sqtext::TUrlAuthorityParts a = sqtext::SplitUrlAuthority(rest, 0);
  r.User = std::move(a.User);
  r.Password = std::move(a.Password);
  r.Host = std::move(a.Host);
  r.Port = std::move(a.Port);
  r.Path = rest.substr(a.End);
  return r;
}

std::string HttpHostField(const std::string& host, const std::string& port) {
  // The port connected to: "080" is 80, "019111" is 19111.
  return port.empty() || PortNumber(port) == 80 ? host : host + ":" + PortText(port);
}

// Makes what the request line needs: an empty path becomes "/", and "?q=1" becomes "/?q=1". The
// fragment is cut first, as it is not for the server.
std::string HttpRequestTarget(const std::string& path) {
  const std::string target = PathWithoutFragment(path);
  if (target.empty()) return "/";
  return target[0] == '?' ? "/" + target : target;
}

// Works out a file name from an address path: "/a/b.zip?x=1" gives "b.zip", while an empty path or
// a folder gives the fixed name. The result is at most 255 bytes long.
std::string TrimDocName(const std::string& doc_name) {
  std::string d = doc_name.substr(0, doc_name.find('?'));
  if (d.empty() || d.back() == '/') return "document.htm";
  size_t k = d.rfind('/');
  if (k != std::string::npos) d = d.substr(k + 1);
  return d.substr(0, 255);
}

// Positions are 1-based. A negative n gives the start of the last match, or 0 when there is none;
// a positive n gives the last character of the n-th match, or the text's length plus 1 when there
// are fewer. In "a/b/c", "/" with n = 2 gives 4, with n = 3 gives 6 and with n = -1 gives 4.
int FindNthPos(const std::string& sub, const std::string& text, int n) {
  if (n == 0 || sub.empty()) return 0;
  if (n < 0) {
    size_t k = text.rfind(sub);
    return k == std::string::npos ? 0 : static_cast<int>(k) + 1;
  }
  size_t from = 0;
  for (int i = 1;; ++i) {
    size_t k = text.find(sub, from);
    if (k == std::string::npos) return static_cast<int>(text.size()) + 1;
    if (i == n) return static_cast<int>(k + sub.size());
    // Goes on one character behind the start of the match, so overlapping matches count: "aa"
    // occurs twice in "aaa".
    from = k + 1;
  }
}

// date_time counts days from 1899-12-30 with the time of day as its fraction, and is taken as GMT
// without any zone conversion: 25569.5 gives "Thu, 01 Jan 1970 12:00:00 GMT".
std::string HttpDateText(double date_time) {
  static const char kDays[] = "MonTueWedThuFriSatSun";
  static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  int64_t whole = static_cast<int64_t>(std::floor(date_time));
  int64_t ms = std::llround((date_time - static_cast<double>(whole)) * 86400000.0);
  // Rounding to whole milliseconds can reach a full day, which would print as hour 24; it is
  // carried into the date instead.
  if (ms >= 86400000) {
    ++whole;
    ms -= 86400000;
  }
  // Civil date of a day count, counted here from 0000-03-01.
  int64_t z = whole - 25569 + 719468;  // 1899-12-30 is 25569 days before 1970-01-01
  // An era is 400 years, or 146097 days. Integer division rounds toward zero, so a negative count
  // is first moved down by 146096 to round downward.
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March here, which puts the leap day at the end of the year. For 1970-01-01
  // doy is 306 and mp is 10, so the month is 10 - 9 = 1, and January and February belong to the
  // next calendar year, hence the 1 added to year.
  int64_t mp = (5 * doy + 2) / 153;
  int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  int year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
  int64_t dow = ((static_cast<int64_t>(date_time) - 2) % 7 + 7) % 7;
  int hour = static_cast<int>(ms / 3600000);
  int minute = static_cast<int>(ms / 60000 % 60);
  int second = static_cast<int>(ms / 1000 % 60);
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%2.2d %.3s %4.4d %2.2d:%2.2d:%2.2d", day, kMonths + (month - 1) * 3, year, hour,
                minute, second);
  return std::string(kDays + dow * 3, 3) + ", " + buf + " GMT";
}

// ---- the first line of a reply ----

const char* const HttpNoStatusLineText = "The server's reply has no status line";

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The three-digit code behind the blanks at i, with no further digit behind it; -1 when there
// is none. after: the position behind the code.
int32_t StatusCodeAt(const std::string& line, size_t i, size_t& after) {
  const size_t from = i;
  while (i < line.size() && IsBlank(line[i])) ++i;
  // At least one blank must come before the code, and three characters must be left to read.
  if (i == from || i + 3 > line.size()) return -1;
  int32_t code = 0;
  for (size_t k = i; k < i + 3; ++k) {
    if (!IsDigit(line[k])) return -1;
    code = code * 10 + (line[k] - '0');
  }
  after = i + 3;
  // A fourth digit means this is no status code: "2000" is not read as 200.
  if (after < line.size() && IsDigit(line[after])) return -1;
  return code;
}

}  // namespace

// Skips "HTTP/1." and the minor version, then reads the code: "HTTP/1.1 404 Not Found" gives 404
// and "Not Found". The reason may be empty. On false neither output is changed.
bool ReadHttpStatusLine(const std::string& line, int32_t& code, std::string& reason) {
  if (!StartsWithNoCase(line, "HTTP/1.")) return false;
  size_t i = 7;
  while (i < line.size() && IsDigit(line[i])) ++i;
  size_t after = 0;
  const int32_t c = i > 7 ? StatusCodeAt(line, i, after) : -1;
  if (c < 0) return false;
  code = c;
  while (after < line.size() && IsBlank(line[after])) ++after;
  reason = line.substr(after);
  return true;
}

// Sorts a reply by its first line. An HTML document without any header is accepted as it is, and
// an "ICY" line counts only with a code behind it, as in "ICY 200 OK".
THttpReplyStart HttpReplyStartOf(const std::string& line) {
  if (UpperCase(line.substr(0, 6)) == "<HTML>") return THttpReplyStart::Html;
  int32_t code = 0;
  std::string reason;
  if (ReadHttpStatusLine(line, code, reason)) return THttpReplyStart::Status;
  size_t after = 0;
  if (StartsWithNoCase(line, "ICY") && StatusCodeAt(line, 3, after) >= 0) return THttpReplyStart::Icy;
  return THttpReplyStart::None;
}

// ---- THttpCli ----

THttpCli::THttpCli()
    : owner_(std::this_thread::get_id()),
      socket_(std::make_unique<TWSocket>()),
      window_([this](uint32_t msg, int64_t w, int64_t l) { WndProc(msg, w, l); }) {
  // closed_handler_ is read when the event arrives, so it must be set before the Close whose event
  // it is meant for. Session ends the request, Relocation goes on to the new address, and Ignore
  // drops the event.
  socket_->OnSessionClosed = [this](TWSocket&, uint16_t e) {
    switch (closed_handler_) {
      case ClosedHandler::Session: HandleSessionClosed(e); break;
      case ClosedHandler::Relocation: HandleRelocationClosed(); break;
      case ClosedHandler::Ignore: break;
    }
  };
  socket_->OnDataAvailable = [this](TWSocket&, uint16_t e) { HandleDataAvailable(e); };
  socket_->OnSessionConnected = [this](TWSocket&, uint16_t e) { HandleSessionConnected(e); };
  socket_->OnDataSent = [this](TWSocket&, uint16_t e) { HandleDataSent(e); };
  socket_->OnDnsLookupDone = [this](TWSocket&, uint16_t e) { HandleDnsLookupDone(e); };
  socket_->OnSocksError = [this](TWSocket&, int e, const std::string& msg) {
    if (OnSocksError) OnSocksError(*this, e, msg);
  };
  socket_->OnSocksConnected = [this](TWSocket&, uint16_t e) {
    if (OnSocksConnected) OnSocksConnected(*this, e);
  };
  socket_->OnError = [this](TWSocket&) { Raise(OnSocketError); };
}

THttpCli::~THttpCli() {
  // No events while going away.
  socket_->Release();
  // Destroyed here, ahead of the other members, because its handlers hold a pointer to this
  // client.
  socket_.reset();
}

void THttpCli::SetMultiThreaded(bool on) {
  multi_threaded_ = on;
  socket_->MultiThreaded = on;
}

// wparam holds the serial that was current when the message was posted. Ready, restart and abort
// act only while it still matches: one posted for request 4 does nothing once StartRequest has
// made it 5. The done message is passed on without that test.
void THttpCli::WndProc(uint32_t msg, int64_t wparam, int64_t) {
  uint64_t serial = static_cast<uint64_t>(wparam);
  switch (msg) {
    case kMsgRequestDone:
      if (OnRequestDone) OnRequestDone(*this, request_type_, error_code_);
      return;
    case kMsgSetReady:
      if (serial == request_serial_.load()) ChangeState(httpReady);
      return;
    case kMsgRestart:
      if (serial == request_serial_.load()) StartConnect();
      return;
    case kMsgAbort:
      if (serial == request_serial_.load()) AbortHttpRequest();
      return;
    default:
      return;
  }
}

// A change to the present state does nothing, so reaching httpReady twice reports one end. state_
// is set before the handler runs, which therefore sees the new state.
void THttpCli::ChangeState(HttpStateValues s) {
  if (s == state_) return;
  state_ = s;
  Raise(OnStateChange);
  // Posted rather than called, so OnRequestDone runs from the message loop after the present chain
  // of calls has returned.
  if (s == httpReady) PostWindowMessage(window_.Handle(), kMsgRequestDone, static_cast<int64_t>(request_serial_.load()));
}

// Ends the request from the message loop, so that the socket event calling this can first run to
// its end.
void THttpCli::PostSetReady() {
  PostWindowMessage(window_.Handle(), kMsgSetReady, static_cast<int64_t>(request_serial_.load()));
}

// Puts the counters and reply fields back for a new request. A content_length_ of -1 means the
// length is unknown, which ProcessHeaderLine treats unlike 0, where no body is awaited.
void THttpCli::ResetReply() {
  reply_headers_.clear();
  error_code_ = 0;
  doc_name_.clear();
  status_code_ = 0;
  received_count_ = 0;
  sent_count_ = 0;
  header_line_count_ = 0;
  body_chunk_count_ = 0;
  content_length_ = -1;
  content_type_.clear();
  sending_ = false;
  location_ = URL;
  client_failed_ = false;
  location_pending_ = false;
  header_in_progress_ = false;
}

void THttpCli::StartRequest(THttpRequest kind) {
  // Both tests come before any member changes, so a refused call leaves a running request
  // untouched.
  if (state_ != httpReady) throw EHttpException("HTTP component is busy", 1);
  if (kind == httpPOST && SendStream == nullptr) throw EHttpException("HTTP component has nothing to post", 2);
  ++request_serial_;
  relocations_ = 0;
  closed_handler_ = ClosedHandler::Session;
  ChangeState(httpNotConnected);
  request_type_ = kind;
  ResetReply();

  // request_path_ still holds the last request's path here and serves as the base of a "./" or
  // "../" address, so this must come before it is set anew.
  THttpUrlParts u = SplitHttpUrl(URL, request_path_);
  std::string connect_host, connect_port;
  target_host_ = u.Host;
  target_port_ = u.Port;
  doc_name_ = PathWithoutFragment(u.Path);
  // A login in the address replaces the one set by the caller; without one, Username and Password
  // stay as they are.
  if (!u.User.empty()) Username = UnescapeUrlLogin(u.User);
  if (!u.Password.empty()) Password = UnescapeUrlLogin(u.Password);
  if (Proxy.empty()) {
    request_path_ = HttpRequestTarget(u.Path);
    connect_host = u.Host;
    connect_port = u.Port.empty() ? "80" : u.Port;
    proxy_port_used_.clear();
  } else {
    request_path_ = (u.Scheme.empty() ? std::string("http") : u.Scheme) + "://" + u.Host +
                    (u.Port.empty() ? std::string() : ":" + PortText(u.Port)) + HttpRequestTarget(u.Path);
    THttpUrlParts px = SplitHttpUrl(Proxy);
    connect_host = px.Host;
    connect_port = px.Port.empty() ? ProxyPort : px.Port;
    // Kept because WorkOutRelocation writes the new server's port into Port;
    // HandleRelocationClosed puts the proxy's port back from here.
    proxy_port_used_ = connect_port;
  }
  if (u.Scheme.empty()) u.Scheme = "http";
  if (request_path_.empty()) request_path_ = "/";
  doc_name_ = TrimDocName(doc_name_);
  host_name_ = connect_host;
  Port = connect_port;
  StartConnect();
}

// Begins the first connection of a request and, through kMsgRestart, the one after each
// relocation. The lookup reports to HandleDnsLookupDone, which connects.
void THttpCli::StartConnect() {
  if (socket_->State() != wsClosed) {
    // A connection left from an earlier reply: it has nothing more to say to this request.
    closed_handler_ = ClosedHandler::Ignore;
    socket_->Close();
    // Restored right after Close, so only an event raised inside that call is ignored.
    closed_handler_ = ClosedHandler::Session;
  }
  ChangeState(httpDnsLookup);
  socket_->LocalAddr = LocalAddr;
  try {
    socket_->DnsLookup(host_name_);
  } catch (const std::exception& e) {
    status_code_ = 404;
    reason_phrase_ = e.what();
    connected_ = false;
    // No lookup is running whose event could end the request, so it ends here.
    ChangeState(httpReady);
  }
}

void THttpCli::Disconnect() {
  socket_->Close();
  connected_ = false;
}

void THttpCli::HandleDnsLookupDone(uint16_t error) {
  if (error == 0) {
    ChangeState(httpDnsLookupDone);
    socket_->Addr = socket_->DnsResult();
    socket_->Port = Port;
    socket_->Proto = "tcp";
    socket_->LocalAddr = LocalAddr;
    try {
      socket_->Connect();
    } catch (const ESocketException&) {
      error_code_ = static_cast<uint16_t>(socket_->LastError());
      status_code_ = 404;
      reason_phrase_ = "can't connect: " + WSocketErrorDesc(error_code_) + " (Error #" + std::to_string(error_code_) + ")";
      socket_->Close();
      HandleSessionClosed(error_code_);
    }
  } else if (state_ != httpAborting) {
    // Skipped while AbortHttpRequest is cancelling the lookup: that method sets its own reason and
    // calls HandleSessionClosed itself.
    error_code_ = error;
    status_code_ = 404;
    reason_phrase_ = "can't resolve hostname to IP address";
    HandleSessionClosed(error);
  }
}

void THttpCli::HandleSessionConnected(uint16_t error) {
  if (error != 0) {
    error_code_ = error;
    status_code_ = 404;
    reason_phrase_ = WSocketErrorDesc(error) + " (Error #" + std::to_string(error) + ")";
    HandleSessionClosed(error);
    return;
  }
  // Taken before the first handler runs. AbortHttpRequest raises abort_gen_, so a changed value
  // afterwards means that a handler has ended this request and nothing more may be sent for it.
  // The other methods that raise events use the same pattern.
  uint64_t gen = abort_gen_;
  connected_ = true;
  rcv_count_ = 0;
  ChangeState(httpConnected);
  Raise(OnSessionConnected);
  if (AbortedSince(gen)) return;
  line_handler_ = LineHandler::Header;
  ChangeState(httpWaitingHeader);
  try {
    switch (request_type_) {
      case httpGET:
        SendRequest("GET", "1.0");
        break;
      case httpPOST:
        SendRequest("POST", "1.0");
        if (AbortedSince(gen)) return;
        Raise(OnSendBegin);
        // Set only after the header has gone out, so a sent event raised during SendRequest does
        // not start the body early. The call below sends the first block, and each sent event then
        // brings the next.
        sending_ = true;
        HandleDataSent(0);
        break;
      case httpHEAD:
        SendRequest("HEAD", "1.0");
        break;
      case httpAbort:
        break;
    }
  } catch (...) {
    // The exception stops here and does not reach the socket's event code; ending the request is
    // left to the handling of the closed connection.
    Disconnect();
  }
}

// Collects the header as separate lines, lets OnBeforeHeaderSend work on the list, then passes
// each through SendHeaderLine into header_buf_ and sends the whole in one call. Optional fields
// are left out while empty.
void THttpCli::SendRequest(const std::string& method, const std::string& version) {
  header_buf_.clear();
  Raise(OnRequestHeaderBegin);
  std::vector<std::string> lines;
  lines.push_back(method + " " + request_path_ + " HTTP/" + version);
  if (!Sender.empty()) lines.push_back("From: " + Sender);
  if (!Accept.empty()) lines.push_back("Accept: " + Accept);
  if (!Reference.empty()) lines.push_back("Referer: " + Reference);
  if (!AcceptLanguage.empty()) lines.push_back("Accept-Language: " + AcceptLanguage);
  if (!AcceptCharset.empty()) lines.push_back("Accept-Charset: " + AcceptCharset);
  if (method == "POST") lines.push_back("Content-Type: " + ContentTypePost);
  if (!Agent.empty()) lines.push_back("User-Agent: " + Agent);
  if (!Language.empty()) lines.push_back("Language: " + Language);
  if (!Icy_MetaData.empty()) lines.push_back("Icy-MetaData: " + Icy_MetaData);
  if (!Keep_Alive.empty()) lines.push_back("Keep-Alive: " + Keep_Alive);
  if (!PlayerCookie.empty()) lines.push_back("PlayerCookie: " + PlayerCookie);
  if (Bandwidth > 0) lines.push_back("Bandwidth: " + std::to_string(Bandwidth));
  if (!ClientID.empty()) lines.push_back("ClientID: " + ClientID);
  if (!GUID.empty()) lines.push_back("GUID: " + GUID);
  if (!RegionData.empty()) lines.push_back("RegionData: " + RegionData);
  if (!SupportsMaximumASMBandwidth.empty())
    lines.push_back("SupportsMaximumASMBandwidth: " + SupportsMaximumASMBandwidth);
  lines.push_back(MustConnection.empty() ? std::string("Connection: Keep-Alive") : "Connection: " + MustConnection);
  if (!Accept_Encoding.empty()) lines.push_back("Accept-Encoding: " + Accept_Encoding);
  if (!xClientGUID.empty()) lines.push_back("Pragma: xClientGUID=" + xClientGUID);
  if (!Pragmarate.empty()) lines.push_back("Pragma: no-cache,rate=" + Pragmarate);
  // Names the server asked for, not the proxy, even when the connection goes to a proxy.
  lines.push_back("Host: " + HttpHostField(target_host_, target_port_));
  if (NoCache) lines.push_back("Pragma: no-cache");
  if (method == "POST") {
    int64_t size = 0;
    if (SendStream != nullptr) {
      // Seeking to the end gives the length, and the read position is then put back. The length
      // counts from the stream's beginning while the body is read from the present position, so
      // the stream must be handed over standing at its start.
      auto here = SendStream->tellg();
      SendStream->seekg(0, std::ios::end);
      auto end = SendStream->tellg();
      SendStream->seekg(here);
      if (end >= 0) size = static_cast<int64_t>(end);
    }
    lines.push_back("Content-Length: " + std::to_string(size));
  }
  if (ModifiedSince != 0) lines.push_back("If-Modified-Since: " + HttpDateText(ModifiedSince));
  if (!Username.empty()) lines.push_back("Authorization: Basic " + Base64Encode(Username + ":" + Password));
  if (!Proxy.empty() && !ProxyUsername.empty())
    lines.push_back("Proxy-Authorization: Basic " + Base64Encode(ProxyUsername + ":" + ProxyPassword));
  if (!Cookie.empty()) lines.push_back("Cookie: " + Cookie);
  // Either end may be empty: a begin of "100" alone sends "bytes=100-". The fields serve one
  // request and are cleared, because the reply's Content-Range is stored in the same members.
  // If-Range has a meaning only beside a range and is sent only with one.
  if (!ContentRangeBegin.empty() || !ContentRangeEnd.empty()) {
    lines.push_back("Range: bytes=" + ContentRangeBegin + "-" + ContentRangeEnd);
    if (!IfRange.empty()) lines.push_back("If-Range: " + IfRange);
    IfRange.clear();
    ContentRangeBegin.clear();
    ContentRangeEnd.clear();
  }
  accept_ranges_.clear();
  if (OnBeforeHeaderSend) OnBeforeHeaderSend(*this, method, lines);
  for (const auto& line : lines) SendHeaderLine(line);
  Raise(OnRequestHeaderEnd);
  // The empty line that ends the header; OnRequestHeaderEnd has run by then, but nothing has
  // reached the socket yet.
  SendHeaderLine(std::string());
  socket_->SendStr(header_buf_);
  header_buf_.clear();
}

void THttpCli::SendHeaderLine(const std::string& line) {
  // An address, a relocation or a task's field may hold control bytes: each goes as "%XX", so
  // nothing ends the line early or adds one (the hook sees the line as it is sent).
  std::string s = EscapeControlBytes(line);
  if (OnCommand) OnCommand(*this, s);
  // Escaped again because the hook was handed s itself. A line already escaped stays the same,
  // since "%0D" holds no control byte.
  if (!s.empty()) header_buf_ += EscapeControlBytes(s);
  header_buf_ += "\r\n";
}

// Sends the POST body one block at a time: each sent event reads and sends the next. A last short
// block is followed by a read of 0 bytes, which ends the sending.
void THttpCli::HandleDataSent(uint16_t) {
  if (!sending_) return;
  int64_t n = 0;
  if (SendStream != nullptr) {
    SendStream->read(send_buf_, kSendBufSize);
    n = SendStream->gcount();
  }
  if (n > 0) {
    // Counts bytes as they are handed to the socket, not as the server receives them.
    sent_count_ += n;
    if (OnSendData) OnSendData(*this, send_buf_, static_cast<int32_t>(n));
    socket_->Send(send_buf_, static_cast<int>(n));
  } else {
    // Cleared before the event, so further sent events do nothing and OnSendEnd comes once.
    sending_ = false;
    Raise(OnSendEnd);
  }
}

// Only records the failure; the caller must still close or post the ready state. The client's own
// failures carry 404, so RunRequestSync treats them like a server's error. client_failed_ keeps
// HandleSessionClosed from replacing the reason.
void THttpCli::FailRequest(const std::string& reason) {
  status_code_ = 404;
  reason_phrase_ = reason;
  client_failed_ = true;
}

void THttpCli::RaiseLineTooLong() {
  FailRequest("HTTP line too long");
  throw EHttpException("HTTP line too long", 4);
}

// Header bytes gather in rcv_buf_ until a line is complete, while body bytes normally bypass it
// through the larger reads into body_buf_. The body path needs rcv_count_ to be 0, or bytes still
// waiting in rcv_buf_ would be overtaken.
void THttpCli::HandleDataAvailable(uint16_t) {
  if (rcv_count_ >= kRcvBufSize) RaiseLineTooLong();
  if (state_ == httpWaitingBody && rcv_count_ == 0) {
    // Body data goes on straight from the buffer, read until the socket is empty (a short read).
    const uint64_t gen = abort_gen_;
    for (int i = 0; i < kBodyReadsPerEvent; ++i) {
      const int got = socket_->Receive(body_buf_.data(), kBodyBufSize);
      if (request_type_ == httpAbort || got <= 0) return;
      if (line_handler_ == LineHandler::Body) {
        ProcessBodyChunk(body_buf_.data(), static_cast<size_t>(got));
      } else {
        last_line_.assign(body_buf_.data(), static_cast<size_t>(got));
        RunLineHandler();
      }
      // Handlers run for every block and may abort or end the request, so all of this is tested
      // before the socket is read again.
      if (got < kBodyBufSize || AbortedSince(gen) || state_ != httpWaitingBody || rcv_count_ != 0) return;
    }
    return;
  }
  // Appends behind the unfinished line that an earlier event left in the buffer.
  int n = socket_->Receive(rcv_buf_ + rcv_count_, kRcvBufSize - rcv_count_);
  if (request_type_ == httpAbort || n <= 0) return;
  rcv_count_ += n;
  if (state_ == httpWaitingBody) {
    last_line_.assign(rcv_buf_, static_cast<size_t>(rcv_count_));
    rcv_count_ = 0;
    RunLineHandler();
    return;
  }
  // Takes out one line per pass. From "A: 1\r\nB", len is 5 and text_len is 4: last_line_ becomes
  // "A: 1", last_line_end_ the CRLF, and "B" moves to the front to wait for its end.
  while (rcv_count_ > 0) {
    char* lf = static_cast<char*>(std::memchr(rcv_buf_, '\n', static_cast<size_t>(rcv_count_)));
    if (lf == nullptr) break;
    int len = static_cast<int>(lf - rcv_buf_);
    int text_len = (len > 0 && rcv_buf_[len - 1] == '\r') ? len - 1 : len;
    last_line_.assign(rcv_buf_, static_cast<size_t>(text_len));
    last_line_end_.assign(rcv_buf_ + text_len, static_cast<size_t>(len + 1 - text_len));
    // The line leaves the buffer before its handler runs. At the end of the header the handler
    // passes the remaining bytes on as body and sets rcv_count_ to 0, which also ends this loop.
    rcv_count_ -= len + 1;
    std::memmove(rcv_buf_, rcv_buf_ + len + 1, static_cast<size_t>(rcv_count_));
    if (state_ == httpWaitingHeader || state_ == httpWaitingBody) RunLineHandler();
    // In other states the line is dropped.
  }
  // A full buffer without a line end cannot become a line: fail now instead of waiting for more.
  if (rcv_count_ >= kRcvBufSize && state_ == httpWaitingHeader) RaiseLineTooLong();
}

void THttpCli::RunLineHandler() {
  switch (line_handler_) {
    case LineHandler::Header: ProcessHeaderLine(); break;
    case LineHandler::Body: ProcessBodyChunk(); break;
    case LineHandler::None: PostSetReady(); break;
  }
}

void THttpCli::ProcessHeaderLine() {
  uint64_t gen = abort_gen_;
  // A copy, because last_line_ is filled anew below when body bytes are passed on.
  const std::string line = last_line_;
  if (header_line_count_ == 0) {
    // Records that an OnHeaderEnd is still owed; if the connection closes first,
    // HandleSessionClosed raises it.
    header_in_progress_ = true;
    Raise(OnHeaderBegin);
    if (AbortedSince(gen)) return;
  }
  ++header_line_count_;

  if (UpperCase(line.substr(0, 6)) == "<HTML>") {
    // No header: the reply is the body from this line on, with its line end and what follows.
    if (content_type_.empty()) content_type_ = "text/html";
    ChangeState(httpWaitingBody);
    line_handler_ = LineHandler::Body;
    header_in_progress_ = false;
    Raise(OnHeaderEnd);
    if (AbortedSince(gen)) return;
    // Puts the line back together with its own line end and the bytes behind it, so the body
    // receives the document unchanged.
    last_line_ = line + last_line_end_;
    last_line_.append(rcv_buf_, static_cast<size_t>(rcv_count_));
    rcv_count_ = 0;
    ProcessBodyChunk();
    return;
  }

  if (header_line_count_ == 1 && HttpReplyStartOf(line) == THttpReplyStart::None) {
    // Data alone or another protocol: nothing of it is read, and the request fails.
    FailRequest(HttpNoStatusLineText);
    rcv_count_ = 0;
    // The close handling raises the OnHeaderEnd still owed, keeps the reason set above and posts
    // the ready state.
    socket_->Close();
    return;
  }

  if (!line.empty()) {
    reply_headers_.push_back(line);
    int32_t code = 0;
    std::string reason;
    if (ReadHttpStatusLine(line, code, reason)) {
      status_code_ = code;
      reason_phrase_ = reason;
    } else {
      size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = LowerCase(line.substr(0, colon));
        size_t v = colon + 1;
        while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) ++v;
        std::string value = line.substr(v);
        if (name == "location") {
          location_pending_ = true;
          // Works out the new address at once, but the connection stays in use until the empty
          // line, so the remaining header lines are still read.
          WorkOutRelocation(value);
        } else if (name == "content-length") {
          int64_t len = -1;
          // Text that is not a number leaves the length unknown, and the body is then still read.
          content_length_ = ParseInt64(Trim(value), len) ? len : -1;
        } else if (name == "content-range") {
          size_t dash = value.find('-');
          if (dash != std::string::npos) {
            ContentRangeBegin = dash > 6 ? value.substr(6, dash - 6) : std::string();
            size_t slash = value.find('/', dash + 1);
            ContentRangeEnd = value.substr(dash + 1, slash == std::string::npos ? std::string::npos : slash - dash - 1);
          } else {
            ContentRangeBegin.clear();
            ContentRangeEnd.clear();
          }
        } else if (name == "accept-ranges") {
          accept_ranges_ = value;
        } else if (name == "content-type") {
          content_type_ = LowerCase(value);
        } else if (name == "www-authenticate") {
          auth_challenges_.push_back(value);
        } else if (name == "set-cookie") {
          bool accept = true;
          if (OnCookie) OnCookie(*this, value, accept);
          if (AbortedSince(gen)) return;
        }
      }
    }
    Raise(OnHeaderData);
    return;
  }

  // The empty line ends the header.
  if (location_pending_) {
    // Cleared before the event and the close, so that OnHeaderEnd is not raised a second time.
    header_in_progress_ = false;
    Raise(OnHeaderEnd);
    if (AbortedSince(gen)) return;
    // Any body of the relocating reply is dropped. The next request starts only from the close
    // event, through HandleRelocationClosed.
    rcv_count_ = 0;
    header_line_count_ = 0;
    body_chunk_count_ = 0;
    closed_handler_ = ClosedHandler::Relocation;
    socket_->Close();
    return;
  }
  // Also entered for -1, an unknown length: only an announced length of 0 means that no body is
  // awaited.
  if (content_length_ != 0) {
    std::string ext;
    size_t dot = doc_name_.rfind('.');
    if (dot != std::string::npos) ext = LowerCase(doc_name_.substr(dot));
    // A page sent in place of a program or under a name without an extension is named as a page:
    // "get.exe" becomes "get.htm" and "list" becomes "list.htm".
    if ((ext == ".exe" || ext.empty()) && content_type_ == "text/html")
      doc_name_ = (dot == std::string::npos ? doc_name_ + "." : doc_name_.substr(0, dot + 1)) + "htm";
    ChangeState(httpWaitingBody);
    line_handler_ = LineHandler::Body;
    header_in_progress_ = false;
    Raise(OnHeaderEnd);
    if (AbortedSince(gen)) return;
    // The read that completed the header may have brought the first body bytes too; they are
    // passed on before any further read.
    if (rcv_count_ > 0) {
      last_line_.assign(rcv_buf_, static_cast<size_t>(rcv_count_));
      rcv_count_ = 0;
      ProcessBodyChunk();
      if (AbortedSince(gen)) return;
    }
    // Of an error reply, only the body bytes that came with the header are passed on.
    if (status_code_ >= 400) socket_->Close();
    return;
  }
  header_in_progress_ = false;
  Raise(OnHeaderEnd);
  if (AbortedSince(gen)) return;
  // The connection stays open after a reply without a body; StartConnect closes it when the next
  // request begins.
  PostSetReady();
}

// Writes a block to ReceiveStream, if set, and then reports it. Nothing here compares
// received_count_ with content_length_, so the body goes on until the connection closes or the
// request is aborted.
void THttpCli::ProcessBodyChunk(const char* data, size_t len) {
  if (body_chunk_count_ == 0) {
    uint64_t gen = abort_gen_;
    Raise(OnDocBegin);
    if (AbortedSince(gen)) return;  // the handler does not want the body
  }
  // Raised only once OnDocBegin has let the body through; HandleSessionClosed uses this count to
  // pair OnDocEnd with it.
  ++body_chunk_count_;
  received_count_ += static_cast<int64_t>(len);
  if (ReceiveStream != nullptr) ReceiveStream->write(data, static_cast<std::streamsize>(len));
  if (OnDocData) OnDocData(*this, data, static_cast<int32_t>(len));
}

// Sets the members the next connection will use, while the present one is still open. Without a
// proxy, host_name_ and Port move to the new server; through a proxy, host_name_ stays the proxy
// and only the address in the request changes.
void THttpCli::WorkOutRelocation(const std::string& location) {
  // A network-path reference keeps the scheme of the request.
  const std::string v = StartsWith(location, "//") ? "http:" + location : location;
  const bool absolute = StartsWithNoCase(v, "http://") || StartsWithNoCase(v, "ftp://");
  // The relocation is asked as an address of the task's own is: its blanks as "%20" (location_
  // keeps them, as the address the task records).
  if (Proxy.empty()) {
    if (!absolute) {
      // From "/a/b.htm", a Location of "../x y" gives the path "/x y": it is requested as "/x%20y"
      // and recorded with its blank.
      const std::string path = ResolveRelativePath(request_path_, v);
      request_path_ = HttpRequestTarget(EscapeRequestBlanks(path));
      location_ = "http://" + host_name_ + path;
    } else {
      THttpUrlParts u = SplitHttpUrl(v, request_path_);
      host_name_ = u.Host;
      const std::string path = RemoveDotSegments(u.Path);
      Port = u.Port.empty() ? "80" : u.Port;
      if (!u.User.empty() && !u.Password.empty()) {
        Username = UnescapeUrlLogin(u.User);
        Password = UnescapeUrlLogin(u.Password);
      }
      std::string scheme = u.Scheme.empty() ? "http" : u.Scheme;
      // An address without a host stays on the present server.
      if (host_name_.empty()) host_name_ = target_host_;
      target_host_ = host_name_;
      target_port_ = Port;
      location_ = scheme + "://" + host_name_ + path;
      request_path_ = HttpRequestTarget(EscapeRequestBlanks(path));
    }
    return;
  }
  std::string address;
  if (!absolute) {
    const std::string authority = SchemeAndAuthority(request_path_);
    address = authority + HttpRequestTarget(ResolveRelativePath(request_path_.substr(authority.size()), v));
  } else {
    THttpUrlParts u = SplitHttpUrl(v, request_path_);
    Port = u.Port.empty() ? "80" : u.Port;
    if (!u.User.empty() && !u.Password.empty()) {
      Username = UnescapeUrlLogin(u.User);
      Password = UnescapeUrlLogin(u.Password);
    }
    if (!u.Host.empty()) target_host_ = u.Host;
    target_port_ = u.Port;
    address = (u.Scheme.empty() ? std::string("http") : u.Scheme) + "://" + target_host_ +
              (u.Port.empty() ? std::string() : ":" + PortText(u.Port)) + HttpRequestTarget(RemoveDotSegments(u.Path));
  }
  request_path_ = EscapeRequestBlanks(address);
  location_ = address;
}

// Decides how a request ends from how far it had come: inside the header, with a relocation
// pending, or in the body. It is also called directly when a lookup or connection fails, where no
// session was ever open.
void THttpCli::HandleSessionClosed(uint16_t error) {
  if (error != 0) error_code_ = error;
  connected_ = false;
  // Read before any handler runs, since a handler may change the state.
  bool aborting = state_ == httpAborting;
  if (header_in_progress_) {
    header_in_progress_ = false;
    uint64_t gen = abort_gen_;
    Raise(OnHeaderEnd);
    if (AbortedSince(gen)) return;
    // A relocation is followed even if the server closes before sending the empty line.
    if (location_pending_ && !aborting) {
      HandleRelocationClosed();
      return;
    }
    if (aborting) return;
  }
  // A connection closed without an error and before any byte arrived is not counted here; it goes
  // on to the plain end below.
  if (!aborting && state_ == httpWaitingHeader && (header_line_count_ > 0 || rcv_count_ > 0 || error != 0)) {
    // The reply header never ended: the request has failed.
    if (!client_failed_) {
      if (error != 0)
        FailRequest(WSocketErrorDesc(error) + " (Error #" + std::to_string(error) + ")");
      else
        FailRequest("connection closed in the reply header");
    }
    rcv_count_ = 0;
    PostSetReady();
    return;
  }
  if (body_chunk_count_ > 0) Raise(OnDocEnd);
  // During an abort this message arrives late: either AbortHttpRequest has already set httpReady
  // and ChangeState finds nothing to do, or a newer request has another serial.
  PostSetReady();
}

void THttpCli::HandleRelocationClosed() {
  connected_ = false;
  location_pending_ = false;
  closed_handler_ = ClosedHandler::Session;
  // Exactly kMaxRelocations relocations are followed; the next one fails the request, which breaks
  // a circle of servers pointing at each other.
  if (++relocations_ > kMaxRelocations) {
    FailRequest("Redirect Error");
    PostSetReady();
    return;
  }
  std::string loc = location_.substr(0, location_.find('#'));
  doc_name_ = TrimDocName(SplitHttpUrl(loc).Path);
  // The posted data is not sent again to the new address; a GET fetches what it holds.
  if (request_type_ == httpPOST) request_type_ = httpGET;
  // Raised before the lines below clear the reply, so the handler can still read its header lines
  // and status.
  Raise(OnLocationChange);
  reply_headers_.clear();
  header_line_count_ = 0;
  body_chunk_count_ = 0;
  content_length_ = -1;
  content_type_.clear();
  status_code_ = 0;
  if (!Proxy.empty()) Port = proxy_port_used_;
  // Without a proxy an HTTP request reaches only an HTTP server: a relocation to another scheme
  // (ftp://) ends the request here, and its owner restarts the task in that family.
  if (Proxy.empty() && !StartsWithNoCase(location_, "http://")) {
    if (state_ != httpReady) {
      FailRequest("Relocated to an address that is not HTTP");
      PostSetReady();
    }
    return;
  }
  // Posted, so the closing event returns before the same socket is used to connect again.
  PostWindowMessage(window_.Handle(), kMsgRestart, static_cast<int64_t>(request_serial_.load()));
}

void THttpCli::AbortHttpRequest() {
  // owner_ is the thread that constructed the client, so the client must be created on the thread
  // that runs its messages.
  if (std::this_thread::get_id() != owner_) {
    // Another thread never touches the client: the owner runs the abort.
    PostWindowMessage(window_.Handle(), kMsgAbort, static_cast<int64_t>(request_serial_.load()));
    return;
  }
  // No request is running, so only a connection kept from the last reply is closed and no events
  // of an abort are raised.
  if (state_ == httpReady) {
    if (socket_->State() != wsClosed) socket_->Close();
    return;
  }
  // Raised before any event, so that methods further up the call stack see the abort when their
  // handler returns.
  ++abort_gen_;
  HttpStateValues prev = state_;
  ChangeState(httpAborting);
  if (prev == httpDnsLookup) socket_->CancelDnsLookup();
  status_code_ = 404;
  reason_phrase_ = "Connection aborted on request";
  error_code_ = 3;
  // During a lookup there is no connection whose close would report the end, so the close handling
  // is called directly.
  if (prev == httpDnsLookup)
    HandleSessionClosed(0);
  else
    socket_->Close();
  // Set at once rather than posted: when this returns on the owner thread, a new request can be
  // started.
  ChangeState(httpReady);
}

void THttpCli::RunRequestSync(THttpRequest kind) {
  StartRequest(kind);
  // The request-done message of a request that ended at once is delivered here too.
  do {
    // Waits without a limit while the request runs, so a silent server holds the caller until an
    // event or a posted abort arrives. If the request has already ended, a wait of 0 only delivers
    // what is queued.
    TWSocket::ProcessMessages(state_ == httpReady ? 0 : INFINITE);
  } while (state_ != httpReady);
  // Turns every status from 400 up into an exception, including the 404 the client sets for its
  // own failures.
  if (status_code_ > 399) throw EHttpException(reason_phrase_, status_code_);
}

void THttpCli::GetSync() { RunRequestSync(httpGET); }
