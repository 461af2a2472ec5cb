#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/http_client.h"
#include "loop_helpers.h"
#include "scripted_peer.h"
#include "tasks/base64.h"

namespace {

using sqtest::OnFreshThread;
using sqtest::ScriptedPeer;

// ---- pure helpers ----

TEST(EngineHttpUrl, SplitHttpUrlCases) {
  struct Case {
    const char* url;
    const char* prev;
    THttpUrlParts want;
  } cases[] = {
      {"http://h.example/a/b.mp3", "", {"http", "", "", "h.example", "", "/a/b.mp3"}},
      {"http://u:p@h.example:8080/x?q=1", "", {"http", "u", "p", "h.example", "8080", "/x?q=1"}},
      {"http://a@b@h:81", "", {"http", "a@b", "", "h", "81", ""}},
      {"ftp://h/?x", "", {"ftp", "", "", "h", "", "/?x"}},
      {"h.example:99?z", "", {"", "", "", "h.example", "99", "?z"}},
      {"rtsp+x.1://h/p", "", {"rtsp+x.1", "", "", "h", "", "/p"}},
      // A scheme in any case reads in lower case; the rest keeps its case.
      {"HTTP://127.0.0.1:81/Live/Radio1.MP3", "", {"http", "", "", "127.0.0.1", "81", "/Live/Radio1.MP3"}},
      {"Http://U:P@Host.Example/A?Q=B", "", {"http", "U", "P", "Host.Example", "", "/A?Q=B"}},
      {"FTP://h/Dir/F.ZIP", "", {"ftp", "", "", "h", "", "/Dir/F.ZIP"}},
      {"/only/path?x", "", {"http", "", "", "", "", "/only/path?x"}},
      {"//h2/p", "", {"http", "", "", "h2", "", "/p"}},
      {"Http:file.txt", "", {"http", "", "", "", "", "file.txt"}},
      {"mailto:me@h", "", {"mailto", "me", "", "h", "", ""}},
      {"./c.mp3", "/a/b/x.htm", {"", "", "", "", "", "/a/b/c.mp3"}},
      {"../c.mp3", "/a/b/x.htm", {"", "", "", "", "", "/a/c.mp3"}},
      {"../../c.mp3", "/a/b/x.htm", {"", "", "", "", "", "/c.mp3"}},
      {"", "", {"", "", "", "", "", ""}},
      // The host part ends at "/", "?" or "#"; the path and the login come as written.
      {"http://h:8000?x=1", "", {"http", "", "", "h", "8000", "?x=1"}},
      {"http://h:8000#top", "", {"http", "", "", "h", "8000", "#top"}},
      {"http://h#top", "", {"http", "", "", "h", "", "#top"}},
      {"http://me:p%40ss@h:81/f#a/b", "", {"http", "me", "p%40ss", "h", "81", "/f#a/b"}},
      // The login runs to the last "@" ahead of the path or query: a "#" in it is its own.
      {"http://me:pa#ss@127.0.0.1:19113/f.bin", "", {"http", "me", "pa#ss", "127.0.0.1", "19113", "/f.bin"}},
      {"http://me:pa#ss@h:8000#top", "", {"http", "me", "pa#ss", "h", "8000", "#top"}},
      {"HTTP://me:pa#ss@h", "", {"http", "me", "pa#ss", "h", "", ""}},
      {"http://h/x#a@b", "", {"http", "", "", "h", "", "/x#a@b"}},
      {"http://h?x=a@b", "", {"http", "", "", "h", "", "?x=a@b"}},
      {"http://h/a@b", "", {"http", "", "", "h", "", "/a@b"}},
  };
  for (const auto& c : cases) {
    THttpUrlParts got = SplitHttpUrl(c.url, c.prev);
    EXPECT_EQ(got.Scheme, c.want.Scheme) << c.url;
    EXPECT_EQ(got.User, c.want.User) << c.url;
    EXPECT_EQ(got.Password, c.want.Password) << c.url;
    EXPECT_EQ(got.Host, c.want.Host) << c.url;
    EXPECT_EQ(got.Port, c.want.Port) << c.url;
    EXPECT_EQ(got.Path, c.want.Path) << c.url;
  }
}

TEST(EngineHttpUrl, HostFieldAndRequestTarget) {
  const std::pair<std::pair<const char*, const char*>, const char*> hosts[] = {
      {{"h", ""}, "h"},           {{"h", "80"}, "h"},           {{"h", "080"}, "h"},
      {{"h", "8080"}, "h:8080"},  {{"h", "180"}, "h:180"},      {{"h", "800"}, "h:800"},
      {{"H.Example", "81"}, "H.Example:81"}, {{"[::1]", "8000"}, "[::1]:8000"},
      // The port connected to, however many zeros lead it; a text that is no port as written.
      {{"h", "00080"}, "h"},      {{"h", "019111"}, "h:19111"}, {{"h", "0"}, "h:0"},
      {{"h", "65535"}, "h:65535"}, {{"h", "065535"}, "h:65535"}, {{"h", "65536"}, "h:65536"},
  };
  for (const auto& [in, want] : hosts) EXPECT_EQ(HttpHostField(in.first, in.second), want) << in.first << in.second;
  const std::pair<const char*, const char*> targets[] = {
      {"", "/"},           {"?x=1", "/?x=1"},     {"#top", "/"},   {"?x=1#top", "/?x=1"},
      {"/a/b?x=1", "/a/b?x=1"}, {"/a#b?c", "/a"}, {"/a?b#c", "/a?b"}, {"/", "/"},
  };
  for (const auto& [in, want] : targets) EXPECT_EQ(HttpRequestTarget(in), want) << in;
}

TEST(EngineHttpUrl, RemoveDotSegmentsAsTheRfcDoes) {
  const std::pair<const char*, const char*> cases[] = {
      {"/a/b/c/./../../g", "/a/g"},
      {"mid/content=5/../6", "mid/6"},
      {"/b/c/../../../../g", "/g"},
      {"/b/c/./g/.", "/b/c/g/"},
      {"/b/c/g/..", "/b/c/"},
      {"/b/c/..g", "/b/c/..g"},
      {"/b/c/g;x=1/./y", "/b/c/g;x=1/y"},
      {"/b/./c/../d?x=/../y#f/..", "/b/d?x=/../y#f/.."},
      {"../x", "x"},
      {"/", "/"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(RemoveDotSegments(in), want) << in;
}

TEST(EngineHttpUrl, TrimDocNameAndFindNthPos) {
  EXPECT_EQ(TrimDocName(""), "document.htm");
  EXPECT_EQ(TrimDocName("/a/b/"), "document.htm");
  EXPECT_EQ(TrimDocName("/a/b/?x=1/c"), "document.htm");
  EXPECT_EQ(TrimDocName("/a/song.mp3?x=/y"), "song.mp3");
  EXPECT_EQ(TrimDocName("plain"), "plain");
  EXPECT_EQ(TrimDocName("/" + std::string(300, 'n')), std::string(255, 'n'));

  EXPECT_EQ(FindNthPos("/", "/a/b/c", -1), 5);
  EXPECT_EQ(FindNthPos("ab", "xxabyyab", -1), 7);
  EXPECT_EQ(FindNthPos("q", "abc", -1), 0);
  EXPECT_EQ(FindNthPos("/", "/a/b/c", 2), 3);     // last character of the 2nd occurrence
  EXPECT_EQ(FindNthPos("ab", "xxabyyab", 2), 8);
  EXPECT_EQ(FindNthPos("/", "/a/b/c", 9), 7);     // fewer: length + 1
  EXPECT_EQ(FindNthPos("/", "/a/b/c", 0), 0);
}

TEST(EngineHttpUrl, IfModifiedSinceText) {
  // 2012-03-04 05:06:07, a Sunday.
  double t = 40972 + (5 * 3600 + 6 * 60 + 7) / 86400.0;
  EXPECT_EQ(HttpDateText(t), "Sun, 04 Mar 2012 05:06:07 GMT");
  EXPECT_EQ(HttpDateText(2), "Mon, 01 Jan 1900 00:00:00 GMT");
  EXPECT_EQ(HttpDateText(36526.5), "Sat, 01 Jan 2000 12:00:00 GMT");
}

// ---- a client against scripted peers ----

struct Recorder {
  std::vector<std::string> events;
  std::string body;
  std::vector<std::string> header_lines;
  std::vector<int> done_status;

  void Attach(THttpCli& c) {
    c.OnSessionConnected = [this](THttpCli&) { events.push_back("SessionConnected"); };
    c.OnRequestHeaderBegin = [this](THttpCli&) { events.push_back("RequestHeaderBegin"); };
    c.OnBeforeHeaderSend = [this](THttpCli&, const std::string& m, std::vector<std::string>&) {
      events.push_back("BeforeHeaderSend " + m);
    };
    c.OnCommand = [this](THttpCli&, std::string& s) { events.push_back(s.empty() ? "Command <empty>" : "Command"); };
    c.OnRequestHeaderEnd = [this](THttpCli&) { events.push_back("RequestHeaderEnd"); };
    c.OnHeaderBegin = [this](THttpCli&) { events.push_back("HeaderBegin"); };
    c.OnHeaderData = [this](THttpCli& cli) {
      events.push_back("HeaderData");
      header_lines.push_back(cli.LastLine());
    };
    c.OnHeaderEnd = [this](THttpCli&) { events.push_back("HeaderEnd"); };
    c.OnDocBegin = [this](THttpCli&) { events.push_back("DocBegin"); };
    c.OnDocData = [this](THttpCli&, const char* b, int32_t n) {
      if (events.empty() || events.back() != "DocData") events.push_back("DocData");
      body.append(b, static_cast<size_t>(n));
    };
    c.OnDocEnd = [this](THttpCli&) { events.push_back("DocEnd"); };
    c.OnLocationChange = [this](THttpCli&) { events.push_back("LocationChange"); };
    c.OnRequestDone = [this](THttpCli& cli, THttpRequest, uint16_t) {
      events.push_back("RequestDone");
      done_status.push_back(cli.StatusCode());
    };
  }
};

// Compacts a run of "Command" entries into one "Command xN".
std::vector<std::string> Compact(const std::vector<std::string>& in) {
  std::vector<std::string> out;
  for (size_t i = 0; i < in.size();) {
    size_t j = i;
    while (j < in.size() && in[j] == in[i]) ++j;
    out.push_back(in[i] == "Command" ? "Command x" + std::to_string(j - i) : in[i]);
    if (in[i] != "Command")
      for (size_t k = i + 1; k < j; ++k) out.push_back(in[k]);
    i = j;
  }
  return out;
}

struct SyncResult {
  bool raised = false;
  std::string what;
  int32_t code = 0;
};

SyncResult RunGet(THttpCli& c) {
  SyncResult r;
  try {
    c.GetSync();
  } catch (const EHttpException& e) {
    r.raised = true;
    r.what = e.what();
    r.code = e.ErrorCode;
  }
  return r;
}

std::string Url(int port, const std::string& path) { return "http://127.0.0.1:" + std::to_string(port) + path; }

// A peer that records one request and answers with a fixed reply, then closes.
struct OneReplyPeer {
  std::mutex m;
  std::string request;
  ScriptedPeer peer;
  explicit OneReplyPeer(std::string reply)
      : peer([this, reply](int fd) {
          std::string got = sqtest::ReadUntil(fd, "\r\n\r\n");
          {
            std::lock_guard<std::mutex> l(m);
            request += got;
          }
          sqtest::SendAll(fd, reply);
        }) {}
  std::string Request() {
    std::lock_guard<std::mutex> l(m);
    return request;
  }
};

TEST(EngineHttpClient, RequestHeaderBlockInItsOrder) {
  std::string first, second, third;
  int port = 0;
  {
    OneReplyPeer p("HTTP/1.0 200 OK\r\n\r\nx");
    port = p.peer.Port();
    OnFreshThread([&] {
      THttpCli c;
      c.SetMultiThreaded(true);
      c.URL = "http://user:pw@127.0.0.1:" + std::to_string(p.peer.Port()) + "/dir/file.mp3?a=1";
      c.Sender = "me@example";
      c.Accept = "*/*";
      c.Reference = "http://ref.example/";
      c.AcceptLanguage = "en-US, en, *";
      c.AcceptCharset = "utf-8";
      c.Agent = "WinampMPEG/5.0";
      c.Language = "en";
      c.Icy_MetaData = "1";
      c.Keep_Alive = "300";
      c.PlayerCookie = "pc";
      c.Bandwidth = 786432;
      c.ClientID = "cid";
      c.GUID = "00000000-0000-0000-0000-000000000000";
      c.RegionData = "0";
      c.SupportsMaximumASMBandwidth = "1";
      c.Accept_Language = "ignored";
      c.HTTPStream = 1;
      c.Accept_Encoding = "gzip";
      c.xClientGUID = "{G}";
      c.Pragmarate = "1.000000,stream-time=0";
      c.NoCache = true;
      c.ModifiedSince = 40972 + (5 * 3600 + 6 * 60 + 7) / 86400.0;
      c.Cookie = "a=b; c=d";
      c.ContentRangeBegin = "1000";
      SyncResult r = RunGet(c);
      EXPECT_FALSE(r.raised) << r.what;
      EXPECT_EQ(c.ContentRangeBegin, "");  // cleared once sent
      first = p.Request();
    });
  }
  const std::string want =
      "GET /dir/file.mp3?a=1 HTTP/1.0\r\n"
      "From: me@example\r\n"
      "Accept: */*\r\n"
      "Referer: http://ref.example/\r\n"
      "Accept-Language: en-US, en, *\r\n"
      "Accept-Charset: utf-8\r\n"
      "User-Agent: WinampMPEG/5.0\r\n"
      "Language: en\r\n"
      "Icy-MetaData: 1\r\n"
      "Keep-Alive: 300\r\n"
      "PlayerCookie: pc\r\n"
      "Bandwidth: 786432\r\n"
      "ClientID: cid\r\n"
      "GUID: 00000000-0000-0000-0000-000000000000\r\n"
      "RegionData: 0\r\n"
      "SupportsMaximumASMBandwidth: 1\r\n"
      "Connection: Keep-Alive\r\n"
      "Accept-Encoding: gzip\r\n"
      "Pragma: xClientGUID={G}\r\n"
      "Pragma: no-cache,rate=1.000000,stream-time=0\r\n"
      "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"
      "Pragma: no-cache\r\n"
      "If-Modified-Since: Sun, 04 Mar 2012 05:06:07 GMT\r\n"
      "Authorization: Basic dXNlcjpwdw==\r\n"
      "Cookie: a=b; c=d\r\n"
      "Range: bytes=1000-\r\n"
      "\r\n";
  EXPECT_EQ(first, want);

  // Defaults, a caller's Connection value, and no range on the next request of the same client.
  {
    ScriptedPeer peer([&](int fd) {
      std::string got = sqtest::ReadUntil(fd, "\r\n\r\n");
      if (second.empty())
        second = got;
      else
        third = got;
      sqtest::SendAll(fd, "HTTP/1.0 200 OK\r\n\r\n");
    });
    port = peer.Port();
    OnFreshThread([&] {
      THttpCli c;
      c.URL = Url(peer.Port(), "");
      c.ContentRangeBegin = "5";
      c.ContentRangeEnd = "9";
      EXPECT_FALSE(RunGet(c).raised);
      c.MustConnection = "close";
      // A handler that empties a line leaves an empty line, which ends the header early.
      c.OnCommand = [](THttpCli&, std::string& s) {
        if (s.rfind("Accept:", 0) == 0) s.clear();
      };
      EXPECT_FALSE(RunGet(c).raised);
    });
  }
  EXPECT_EQ(second,
            "GET / HTTP/1.0\r\n"
            "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\n"
            "User-Agent: Mozilla/3.0 (compatible)\r\n"
            "Connection: Keep-Alive\r\n"
            "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"
            "Range: bytes=5-9\r\n"
            "\r\n");
  EXPECT_EQ(third.rfind("GET / HTTP/1.0\r\n\r\n", 0), 0u) << third;
}

TEST(EngineHttpClient, PostSendsBodyBehindTheHeader) {
  std::string body(20000, 'p');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  std::string got;
  int port = 0;
  {
    ScriptedPeer peer([&](int fd) {
      got = sqtest::ReadUntil(fd, "\r\n\r\n");
      const size_t need = got.find("\r\n\r\n") + 4 + body.size();
      if (got.size() < need) got += sqtest::ReadCount(fd, need - got.size(), 60000);
      sqtest::SendAll(fd, "HTTP/1.0 200 OK\r\n\r\nthanks");
    });
    port = peer.Port();
    OnFreshThread([&] {
      THttpCli c;
      std::istringstream in(body);
      c.SendStream = &in;
      c.URL = Url(peer.Port(), "/form");
      int sent_blocks = 0;
      bool ended = false;
      c.OnSendData = [&](THttpCli&, const char*, int32_t) { ++sent_blocks; };
      c.OnSendEnd = [&](THttpCli&) { ended = true; };
      EXPECT_NO_THROW(c.RunRequestSync(httpPOST));
      EXPECT_EQ(c.SentCount(), static_cast<int64_t>(body.size()));
      EXPECT_EQ(sent_blocks, 3);  // blocks of 8193 bytes
      EXPECT_TRUE(ended);
      THttpCli d;
      EXPECT_THROW(d.RunRequestSync(httpPOST), EHttpException);
    });
  }
  std::string head = got.substr(0, got.find("\r\n\r\n") + 4);
  EXPECT_EQ(head,
            "POST /form HTTP/1.0\r\n"
            "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\n"
            "User-Agent: Mozilla/3.0 (compatible)\r\n"
            "Connection: Keep-Alive\r\n"
            "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"
            "Content-Length: 20000\r\n"
            "\r\n");
  EXPECT_TRUE(got.substr(head.size()) == body);
}

// A peer that records every request it reads and answers each with the reply reply_for gives.
struct RecordingPeer {
  std::mutex m;
  std::vector<std::string> requests;
  ScriptedPeer peer;
  explicit RecordingPeer(std::function<std::string(const std::string&)> reply_for)
      : peer([this, reply_for](int fd) {
          const std::string got = sqtest::ReadUntil(fd, "\r\n\r\n");
          {
            std::lock_guard<std::mutex> l(m);
            requests.push_back(got);
          }
          sqtest::SendAll(fd, reply_for(got));
        }) {}
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> l(m);
    return requests;
  }
};

// The value of the request's header line name ("" when it has none).
std::string HeaderOf(const std::string& request, const std::string& name) {
  const size_t at = request.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "";
  const size_t from = at + name.size() + 4;
  return request.substr(from, request.find("\r\n", from) - from);
}

std::string RequestLine(const std::string& request) { return request.substr(0, request.find("\r\n")); }

// What a server needs of the request line, the Host line and the credentials: a query without a
// path asks for "/" and the query, the fragment stays home, Host names the port the address
// names, and an address's login is sent with its escapes decoded (a typed one as it is).
TEST(EngineHttpClient, RequestLineHostAndLoginAsServersExpectThem) {
  const struct {
    const char* login;  // before the host in the address
    const char* path;   // after host and port
    const char* typed_user;
    const char* typed_password;
    const char* target;
    const char* credentials;  // decoded Basic credentials; "" none
  } cases[] = {
      {"", "?x=1", "", "", "/?x=1", ""},
      {"", "", "", "", "/", ""},
      {"", "/f.mp3?x=1#part", "", "", "/f.mp3?x=1", ""},
      {"", "?x=1#part", "", "", "/?x=1", ""},
      {"", "#part", "", "", "/", ""},
      {"me:p%40ss@", "/f", "", "", "/f", "me:p@ss"},
      {"me:a%3Ab@", "/f", "", "", "/f", "me:a:b"},
      {"me:a%2Fb@", "/f", "", "", "/f", "me:a/b"},
      {"me:a%2fb%25%3F%23@", "?q", "", "", "/?q", "me:a/b%?#"},
      {"me%40home:plain@", "", "", "", "/", "me@home:plain"},
      {"me:p%2540@", "/f", "", "", "/f", "me:p%40"},  // decoded once
      {"me:p%0D%0Ax@", "/f", "", "", "/f", "me:p%0D%0Ax"},  // no control byte is made
      {"", "/f", "me", "p%40ss", "/f", "me:p%40ss"},     // typed: as it stands
      {"ann:p%40ss@", "/f", "me", "typed", "/f", "ann:p@ss"},  // the address's login wins
  };
  RecordingPeer peer([](const std::string&) { return std::string("HTTP/1.0 200 OK\r\n\r\nok"); });
  const std::string host = "127.0.0.1:" + std::to_string(peer.peer.Port());
  OnFreshThread([&] {
    for (const auto& c : cases) {
      THttpCli cli;
      cli.Username = c.typed_user;
      cli.Password = c.typed_password;
      cli.URL = std::string("http://") + c.login + host + c.path;
      EXPECT_FALSE(RunGet(cli).raised) << cli.URL;
    }
  });
  const std::vector<std::string> got = peer.Requests();
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(std::string(c.login) + host + c.path);
    EXPECT_EQ(RequestLine(got[i]), std::string("GET ") + c.target + " HTTP/1.0");
    EXPECT_EQ(HeaderOf(got[i], "Host"), host);
    const std::string auth = HeaderOf(got[i], "Authorization");
    EXPECT_EQ(auth.empty() ? "" : Base64Decode(auth.substr(6)), c.credentials) << auth;
  }
}

// Through a proxy the request names the whole address and the Host line its host and port,
// never the proxy's; port 80, named or not, is left out.
TEST(EngineHttpClient, ThroughAProxyHostNamesTheTarget) {
  const struct {
    const char* url;
    const char* target;
    const char* host;
    const char* credentials;
  } cases[] = {
      {"http://h.example/x", "http://h.example/x", "h.example", ""},
      {"http://h.example:80/x", "http://h.example:80/x", "h.example", ""},
      {"http://h.example:8080?x=1#f", "http://h.example:8080/?x=1", "h.example:8080", ""},
      {"http://h.example", "http://h.example/", "h.example", ""},
      {"http://me:p%2Fw@h.example:81/a", "http://h.example:81/a", "h.example:81", "me:p/w"},
  };
  RecordingPeer proxy([](const std::string&) { return std::string("HTTP/1.0 200 OK\r\n\r\nok"); });
  OnFreshThread([&] {
    for (const auto& c : cases) {
      THttpCli cli;
      cli.Proxy = "127.0.0.1";
      cli.ProxyPort = std::to_string(proxy.peer.Port());
      cli.URL = c.url;
      EXPECT_FALSE(RunGet(cli).raised) << c.url;
    }
  });
  const std::vector<std::string> got = proxy.Requests();
  ASSERT_EQ(got.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(cases[i].url);
    EXPECT_EQ(RequestLine(got[i]), std::string("GET ") + cases[i].target + " HTTP/1.0");
    EXPECT_EQ(HeaderOf(got[i], "Host"), cases[i].host);
    const std::string auth = HeaderOf(got[i], "Authorization");
    EXPECT_EQ(auth.empty() ? "" : Base64Decode(auth.substr(6)), cases[i].credentials);
  }
}

// A relocation to another host and port names the new port in Host (and its login decoded); a
// relative one keeps the first server's. Through a proxy the same, from the new address.
TEST(EngineHttpClient, RelocationsCarryTheNewPortInHost) {
  RecordingPeer second([](const std::string& r) {
    if (RequestLine(r).find("/hop") != std::string::npos)
      return std::string("HTTP/1.0 302 Found\r\nLocation: /end?z\r\n\r\n");
    return std::string("HTTP/1.0 200 OK\r\n\r\nok");
  });
  const std::string second_host = "127.0.0.1:" + std::to_string(second.peer.Port());
  RecordingPeer first([&](const std::string&) {
    return "HTTP/1.0 302 Found\r\nLocation: http://me:p%3Aw@" + second_host + "/hop#x\r\n\r\n";
  });
  const std::string first_host = "127.0.0.1:" + std::to_string(first.peer.Port());
  // The port each relocation leads to, as the driver writes it into the task's address.
  std::vector<std::string> ports;
  OnFreshThread([&] {
    THttpCli cli;
    cli.OnLocationChange = [&](THttpCli& c) { ports.push_back(c.TargetPort()); };
    cli.URL = "http://" + first_host + "/start";
    EXPECT_FALSE(RunGet(cli).raised);
  });
  const std::string second_port = std::to_string(second.peer.Port());
  EXPECT_EQ(ports, (std::vector<std::string>{second_port, second_port}));
  ASSERT_EQ(first.Requests().size(), 1u);
  EXPECT_EQ(HeaderOf(first.Requests()[0], "Host"), first_host);
  const std::vector<std::string> got = second.Requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(RequestLine(got[0]), "GET /hop HTTP/1.0");
  EXPECT_EQ(RequestLine(got[1]), "GET /end?z HTTP/1.0");
  for (const std::string& r : got) {
    EXPECT_EQ(HeaderOf(r, "Host"), second_host);
    EXPECT_EQ(Base64Decode(HeaderOf(r, "Authorization").substr(6)), "me:p:w");
  }

  RecordingPeer proxy([](const std::string& r) {
    const std::string line = RequestLine(r);
    if (line.find("//a.example/") != std::string::npos)
      return std::string("HTTP/1.0 302 Found\r\nLocation: http://b.example:8001?n=1\r\n\r\n");
    if (line.find("//b.example:8001/?") != std::string::npos)
      return std::string("HTTP/1.0 302 Found\r\nLocation: /r?m=2\r\n\r\n");
    if (line.find("//b.example:8001/r") != std::string::npos)
      return std::string("HTTP/1.0 302 Found\r\nLocation: http://c.example/c\r\n\r\n");
    return std::string("HTTP/1.0 200 OK\r\n\r\nok");
  });
  OnFreshThread([&] {
    THttpCli cli;
    cli.Proxy = "127.0.0.1";
    cli.ProxyPort = std::to_string(proxy.peer.Port());
    cli.OnLocationChange = [&](THttpCli& c) { ports.push_back(c.TargetPort()); };
    cli.URL = "http://a.example/a";
    ports.clear();
    EXPECT_FALSE(RunGet(cli).raised);
  });
  // A relative relocation keeps the port of the address asked for, never the proxy's.
  EXPECT_EQ(ports, (std::vector<std::string>{"8001", "8001", ""}));
  const std::vector<std::string> via = proxy.Requests();
  ASSERT_EQ(via.size(), 4u);
  const std::pair<const char*, const char*> want[] = {{"GET http://a.example/a HTTP/1.0", "a.example"},
                                                      {"GET http://b.example:8001/?n=1 HTTP/1.0", "b.example:8001"},
                                                      {"GET http://b.example:8001/r?m=2 HTTP/1.0", "b.example:8001"},
                                                      {"GET http://c.example/c HTTP/1.0", "c.example"}};
  for (size_t i = 0; i < via.size(); ++i) {
    EXPECT_EQ(RequestLine(via[i]), want[i].first);
    EXPECT_EQ(HeaderOf(via[i], "Host"), want[i].second);
  }
}

// True when every line of a request (up to its blank line) holds no control byte and the blank
// line is its end: nothing in it ends a line early or adds one.
::testing::AssertionResult OneCleanRequest(const std::string& r) {
  const size_t end = r.find("\r\n\r\n");
  if (end == std::string::npos || end + 4 != r.size()) return ::testing::AssertionFailure() << "not one request: " << r;
  for (size_t from = 0; from < end + 2;) {
    const size_t eol = r.find("\r\n", from);
    for (size_t i = from; i < eol; ++i)
      if (static_cast<unsigned char>(r[i]) < 0x20 || r[i] == 0x7F)
        return ::testing::AssertionFailure() << "control byte " << int(r[i]) << " in: " << r.substr(from, eol - from);
    from = eol + 2;
  }
  return ::testing::AssertionSuccess();
}

// Control bytes of the address, of a relocation and of the task's own header values go as
// "%XX" in every line, directly and through a proxy; bytes from 0x80 on as they are.
TEST(EngineHttpClient, ControlBytesNeverEndALine) {
  RecordingPeer server([](const std::string& r) {
    if (RequestLine(r).find("/hop") != std::string::npos)
      return std::string("HTTP/1.0 302 Found\r\nLocation: /n\tx\x01\r\n\r\n");
    return std::string("HTTP/1.0 200 OK\r\n\r\nok");
  });
  const std::string host = "127.0.0.1:" + std::to_string(server.peer.Port());
  const std::string path = std::string("/a\r\n\r\nPOST\t/x\x7F\0caf\xE9", 19);
  OnFreshThread([&] {
    THttpCli cli;
    cli.URL = "http://" + host + path;
    cli.Reference = "http://r/\r\nX-Evil: 1";
    cli.Cookie = "a=1\nX-Evil: 2";
    cli.Agent = "A\tB";
    EXPECT_FALSE(RunGet(cli).raised);
    THttpCli relocated;
    relocated.URL = "http://" + host + "/hop";
    EXPECT_FALSE(RunGet(relocated).raised);
  });
  const std::vector<std::string> got = server.Requests();
  ASSERT_EQ(got.size(), 3u);
  for (const std::string& r : got) EXPECT_TRUE(OneCleanRequest(r));
  EXPECT_EQ(RequestLine(got[0]), "GET /a%0D%0A%0D%0APOST%09/x%7F%00caf\xE9 HTTP/1.0");
  EXPECT_EQ(HeaderOf(got[0], "Referer"), "http://r/%0D%0AX-Evil: 1");
  EXPECT_EQ(HeaderOf(got[0], "Cookie"), "a=1%0AX-Evil: 2");
  EXPECT_EQ(HeaderOf(got[0], "User-Agent"), "A%09B");
  EXPECT_EQ(RequestLine(got[2]), "GET /n%09x%01 HTTP/1.0");

  RecordingPeer proxy([](const std::string&) { return std::string("HTTP/1.0 200 OK\r\n\r\nok"); });
  OnFreshThread([&] {
    THttpCli cli;
    cli.Proxy = "127.0.0.1";
    cli.ProxyPort = std::to_string(proxy.peer.Port());
    cli.URL = "http://h\t.example:81/a\nb";
    EXPECT_FALSE(RunGet(cli).raised);
  });
  const std::vector<std::string> via = proxy.Requests();
  ASSERT_EQ(via.size(), 1u);
  EXPECT_TRUE(OneCleanRequest(via[0]));
  EXPECT_EQ(RequestLine(via[0]), "GET http://h%09.example:81/a%0Ab HTTP/1.0");
  EXPECT_EQ(HeaderOf(via[0], "Host"), "h%09.example:81");
}

TEST(EngineHttpClient, EventsOfOneGetInOrder) {
  OneReplyPeer p("HTTP/1.1 200 OK\r\nContent-Type: Text/Plain\r\nContent-Length: 5\r\nSet-Cookie: k=v\r\n\r\nhello");
  OnFreshThread([&] {
    THttpCli c;
    Recorder rec;
    rec.Attach(c);
    std::vector<std::string> cookies;
    c.OnCookie = [&](THttpCli&, const std::string& v, bool& accept) {
      EXPECT_TRUE(accept);
      cookies.push_back(v);
    };
    c.URL = Url(p.peer.Port(), "/t.txt");
    SyncResult r = RunGet(c);
    EXPECT_FALSE(r.raised);
    EXPECT_EQ(Compact(rec.events),
              (std::vector<std::string>{"SessionConnected", "RequestHeaderBegin", "BeforeHeaderSend GET", "Command x5",
                                        "RequestHeaderEnd", "Command <empty>", "HeaderBegin", "HeaderData",
                                        "HeaderData", "HeaderData", "HeaderData", "HeaderEnd", "DocBegin", "DocData",
                                        "DocEnd", "RequestDone"}));
    EXPECT_EQ(rec.body, "hello");
    EXPECT_EQ(c.StatusCode(), 200);
    EXPECT_EQ(c.ReasonPhrase(), "OK");
    EXPECT_EQ(c.ContentType(), "text/plain");
    EXPECT_EQ(c.ContentLength(), 5);
    EXPECT_EQ(c.ReceivedCount(), 5);
    EXPECT_EQ(c.DocName(), "t.txt");
    EXPECT_EQ(c.ReplyHeaders().size(), 4u);
    EXPECT_EQ(cookies, std::vector<std::string>{"k=v"});
    EXPECT_EQ(c.State(), httpReady);
  });
}

// What no real server sends, each answered as the client's rules say.
TEST(EngineHttpClient, OddRepliesFromAScriptedServer) {
  // No header at all: the reply is body from the "<HTML>" line on, every byte of it.
  {
    const std::string page = "<html>\r\n<body>hi</body>\n</html>\n";
    OneReplyPeer p(page);
    OnFreshThread([&] {
      THttpCli c;
      Recorder rec;
      rec.Attach(c);
      c.URL = Url(p.peer.Port(), "/setup.exe");
      EXPECT_FALSE(RunGet(c).raised);
      EXPECT_EQ(rec.body, page);
      EXPECT_EQ(c.ContentType(), "text/html");
      EXPECT_EQ(c.StatusCode(), 0);
      EXPECT_TRUE(rec.header_lines.empty());
    });
  }
  // An ICY status line sets no status; it is a header line like any other.
  {
    OneReplyPeer p("ICY 200 OK\r\nicy-name: Radio\r\nicy-metaint:8192\r\ncontent-type: audio/mpeg\r\n\r\nMP3DATA");
    OnFreshThread([&] {
      THttpCli c;
      Recorder rec;
      rec.Attach(c);
      c.URL = Url(p.peer.Port(), "/stream");
      EXPECT_FALSE(RunGet(c).raised);
      EXPECT_EQ(c.StatusCode(), 0);
      EXPECT_EQ(rec.header_lines,
                (std::vector<std::string>{"ICY 200 OK", "icy-name: Radio", "icy-metaint:8192", "content-type: audio/mpeg"}));
      EXPECT_EQ(c.ContentType(), "audio/mpeg");
      EXPECT_EQ(rec.body, "MP3DATA");
    });
  }
  // A status of 400 or more: the body as far as it came, then the failure.
  {
    OneReplyPeer p("HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\n\r\n<p>gone</p>");
    OnFreshThread([&] {
      THttpCli c;
      Recorder rec;
      rec.Attach(c);
      c.URL = Url(p.peer.Port(), "/gone/");
      SyncResult r = RunGet(c);
      EXPECT_TRUE(r.raised);
      EXPECT_EQ(r.what, "Not Found");
      EXPECT_EQ(r.code, 404);
      EXPECT_EQ(rec.body, "<p>gone</p>");
      EXPECT_EQ(c.DocName(), "document.htm");
    });
  }
}

// The first line of a reply: an HTTP/1.x status line in any letter case and minor version, an
// ICY one, or a page without a header; anything else is no reply the client reads.
TEST(EngineHttpClient, FirstLinesOfAReply) {
  struct Case {
    const char* line;
    THttpReplyStart want;
    int32_t code;
    const char* reason;
  } cases[] = {
      {"HTTP/1.1 200 OK", THttpReplyStart::Status, 200, "OK"},
      {"HTTP/1.0 404 Not Found", THttpReplyStart::Status, 404, "Not Found"},
      {"http/1.1 206 partial content", THttpReplyStart::Status, 206, "partial content"},
      {"Http/1.2 302 Found", THttpReplyStart::Status, 302, "Found"},
      {"HTTP/1.1 200", THttpReplyStart::Status, 200, ""},
      {"HTTP/1.1  500\tServer Error", THttpReplyStart::Status, 500, "Server Error"},
      {"HTTP/1.0 200\r", THttpReplyStart::Status, 200, "\r"},
      {"HTTP/1.0 200OK", THttpReplyStart::Status, 200, "OK"},
      {"ICY 200 OK", THttpReplyStart::Icy, 0, ""},
      {"icy 404 Resource Not Found", THttpReplyStart::Icy, 0, ""},
      {"ICY 200", THttpReplyStart::Icy, 0, ""},
      {"<HTML>", THttpReplyStart::Html, 0, ""},
      {"<html><head>", THttpReplyStart::Html, 0, ""},
      // Data alone, other protocols, other versions and broken status lines.
      {"", THttpReplyStart::None, 0, ""},
      {"\x01\x02ID3 data", THttpReplyStart::None, 0, ""},
      {"<!DOCTYPE html>", THttpReplyStart::None, 0, ""},
      {"HTTP/2 200 OK", THttpReplyStart::None, 0, ""},
      {"HTTP/2.0 200 OK", THttpReplyStart::None, 0, ""},
      {"HTTP/0.9 200 OK", THttpReplyStart::None, 0, ""},
      {"HTTP/1. 200 OK", THttpReplyStart::None, 0, ""},
      {"HTTP/1.1", THttpReplyStart::None, 0, ""},
      {"HTTP/1.1 abc", THttpReplyStart::None, 0, ""},
      {"HTTP/1.1 20", THttpReplyStart::None, 0, ""},
      {"HTTP/1.1 2000 OK", THttpReplyStart::None, 0, ""},
      {"HTTP/1.1200 OK", THttpReplyStart::None, 0, ""},
      {" HTTP/1.1 200 OK", THttpReplyStart::None, 0, ""},
      {"RTSP/1.0 200 OK", THttpReplyStart::None, 0, ""},
      {"ICY200 OK", THttpReplyStart::None, 0, ""},
      {"ICY OK", THttpReplyStart::None, 0, ""},
      {"Content-Type: text/html", THttpReplyStart::None, 0, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HttpReplyStartOf(c.line), c.want) << c.line;
    int32_t code = -1;
    std::string reason = "unset";
    const bool status = ReadHttpStatusLine(c.line, code, reason);
    EXPECT_EQ(status, c.want == THttpReplyStart::Status) << c.line;
    if (status) {
      EXPECT_EQ(code, c.code) << c.line;
      EXPECT_EQ(reason, c.reason) << c.line;
    }
  }
}

// A reply whose first line is no status line fails the request: nothing of it reaches the
// handlers as header or body, also when its data holds a blank line. Each case sends the reply
// and then keeps the connection open: the client ends on what it read.
TEST(EngineHttpClient, RepliesWithoutAStatusLineFail) {
  const std::string blankInside = std::string("\x01\x02ID3\x03 data\r\nmore data\r\n\r\nafter the blank line");
  const std::string cases[] = {
      blankInside,
      "\r\nHTTP/1.0 200 OK\r\n\r\nbody",
      "<!DOCTYPE html>\n<html><body>moved</body></html>\n",
      "HTTP/2 200 OK\r\ncontent-length: 4\r\n\r\nbody",
      "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n",
      "HTTP/1.1 abc\r\nContent-Length: 4\r\n\r\nbody",
      "Location: http://127.0.0.1:1/elsewhere\r\n\r\n",
  };
  for (const auto& reply : cases) {
    std::atomic<bool> release{false};
    ScriptedPeer peer([&](int fd) {
      sqtest::ReadUntil(fd, "\r\n\r\n");
      sqtest::SendAll(fd, reply);
      // Held open until the client is done; the bound only keeps a broken client from hanging.
      for (int i = 0; !release && i < 2000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    OnFreshThread([&] {
      THttpCli c;
      Recorder rec;
      rec.Attach(c);
      c.URL = Url(peer.Port(), "/a.bin");
      SyncResult r = RunGet(c);
      EXPECT_TRUE(r.raised) << reply;
      EXPECT_EQ(r.what, HttpNoStatusLineText) << reply;
      EXPECT_EQ(r.code, 404) << reply;
      EXPECT_TRUE(c.ReplyFailed()) << reply;
      EXPECT_TRUE(rec.header_lines.empty()) << reply;
      EXPECT_TRUE(c.ReplyHeaders().empty()) << reply;
      EXPECT_EQ(rec.body, "") << reply;
      EXPECT_EQ(c.ReceivedCount(), 0) << reply;
      EXPECT_EQ(std::count(rec.events.begin(), rec.events.end(), "DocBegin"), 0) << reply;
      EXPECT_EQ(std::count(rec.events.begin(), rec.events.end(), "LocationChange"), 0) << reply;
    });
    release = true;
  }
}

// Status lines of other forms are read as such; a relocation's second reply needs one as the
// first does.
TEST(EngineHttpClient, StatusLinesOfOtherFormsAndRelocatedReplies) {
  struct Case {
    const char* reply;
    bool raised;
    int32_t status;
    const char* body;
  } cases[] = {
      {"http/1.1 200 ok\r\n\r\nlower", false, 200, "lower"},
      {"HTTP/1.2 200 OK\r\n\r\nnewer minor", false, 200, "newer minor"},
      {"HTTP/1.0 200\r\n\r\nno phrase", false, 200, "no phrase"},
      {"icy 200 ok\r\nicy-name: x\r\n\r\naudio", false, 0, "audio"},
      // A 404 in another letter case is a 404, not a page saved as the file.
      {"http/1.1 404 Not Found\r\n\r\n<p>gone</p>", true, 404, "<p>gone</p>"},
      {"HTTP/1.2 500 Oops\r\n\r\n", true, 500, ""},
  };
  for (const auto& c : cases) {
    OneReplyPeer p(c.reply);
    OnFreshThread([&] {
      THttpCli cli;
      Recorder rec;
      rec.Attach(cli);
      cli.URL = Url(p.peer.Port(), "/a.bin");
      SyncResult r = RunGet(cli);
      EXPECT_EQ(r.raised, c.raised) << c.reply;
      EXPECT_EQ(cli.StatusCode(), c.status) << c.reply;
      EXPECT_EQ(rec.body, c.body) << c.reply;
      EXPECT_FALSE(cli.ReplyFailed()) << c.reply;
    });
  }
  OneReplyPeer target("\x01\x02" "data\r\n\r\nrest");
  OneReplyPeer first("HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:" + std::to_string(target.peer.Port()) +
                     "/b.bin\r\n\r\nmoved");
  OnFreshThread([&] {
    THttpCli c;
    Recorder rec;
    rec.Attach(c);
    c.URL = Url(first.peer.Port(), "/a.bin");
    SyncResult r = RunGet(c);
    EXPECT_TRUE(r.raised);
    EXPECT_EQ(r.what, HttpNoStatusLineText);
    EXPECT_EQ(std::count(rec.events.begin(), rec.events.end(), "LocationChange"), 1);
    EXPECT_EQ(rec.body, "");
    EXPECT_NE(target.Request().find("GET /b.bin HTTP/1.0"), std::string::npos);
  });
}

TEST(EngineHttpClient, HtmlRepliesRenameExeAndBareNames) {
  struct Case {
    const char* path;
    const char* type;
    const char* want;
  } cases[] = {
      {"/get/setup.EXE", "text/html", "setup.htm"}, {"/get/readme", "text/html", "readme.htm"},
      {"/get/a.txt", "text/html", "a.txt"},         {"/get/setup.exe", "application/octet-stream", "setup.exe"},
      {"/get/", "text/html", "document.htm"},
  };
  OneReplyPeer p("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<p>x</p>");
  OneReplyPeer bin("HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\nMZ");
  OnFreshThread([&] {
    for (const auto& c : cases) {
      THttpCli cli;
      int port = std::string(c.type) == "text/html" ? p.peer.Port() : bin.peer.Port();
      cli.URL = Url(port, c.path);
      EXPECT_FALSE(RunGet(cli).raised);
      EXPECT_EQ(cli.DocName(), c.want) << c.path;
    }
  });
}

// A line that cannot end within 8,192 bytes fails the request at once, though the server keeps
// the connection open; so does a close in the middle of the header.
TEST(EngineHttpClient, LongLinesAndCutHeadersFailAtOnce) {
  struct Case {
    std::string reply;
    bool keep_open;
    std::string want;
  } cases[] = {
      {"HTTP/1.0 200 OK\r\nX-Long: " + std::string(9000, 'a'), true, "HTTP line too long"},
      {std::string(8192, 'b'), true, "HTTP line too long"},
      {"HTTP/1.0 200 OK\r\nContent-Type: te", false, "connection closed in the reply header"},
      {"HTTP/1.0 200 OK\r\n", false, "connection closed in the reply header"},
      {"HTTP/1.0 20", false, "connection closed in the reply header"},
  };
  for (const auto& c : cases) {
    std::atomic<bool> release{false};
    std::atomic<bool> peerClosed{false};
    ScriptedPeer peer([&](int fd) {
      sqtest::ReadUntil(fd, "\r\n\r\n");
      sqtest::SendAll(fd, c.reply);
      // Held open until the client is done; the bound only keeps a broken client from hanging.
      for (int i = 0; c.keep_open && !release && i < 12000; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      peerClosed = true;
    });
    OnFreshThread([&] {
      THttpCli cli;
      cli.URL = Url(peer.Port(), "/x");
      SyncResult r = RunGet(cli);
      EXPECT_TRUE(r.raised) << c.want;
      EXPECT_EQ(r.what, c.want);
      EXPECT_EQ(r.code, 404);
      // The request failed on what it read, not on the server's close.
      if (c.keep_open) {
        EXPECT_FALSE(peerClosed.load());
      }
    });
    release = true;
  }
}

TEST(EngineHttpClient, EmptyReplyWithoutErrorIsNoFailure) {
  ScriptedPeer peer([](int fd) { sqtest::ReadUntil(fd, "\r\n\r\n"); });
  OnFreshThread([&] {
    THttpCli c;
    c.URL = Url(peer.Port(), "/");
    SyncResult r = RunGet(c);
    EXPECT_FALSE(r.raised);
    EXPECT_EQ(c.StatusCode(), 0);
  });
}

TEST(EngineHttpClient, ContentLengthZeroEndsAtTheHeader) {
  std::atomic<bool> release{false};
  ScriptedPeer peer([&](int fd) {
    sqtest::ReadUntil(fd, "\r\n\r\n");
    sqtest::SendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));  // and stays open
  });
  OnFreshThread([&] {
    THttpCli c;
    Recorder rec;
    rec.Attach(c);
    c.URL = Url(peer.Port(), "/empty");
    EXPECT_FALSE(RunGet(c).raised);
    EXPECT_EQ(c.ContentLength(), 0);
    for (const auto& e : rec.events) EXPECT_NE(e, "DocBegin");
  });
  release = true;
}

TEST(EngineHttpClient, RelativeRelocations) {
  struct Case {
    std::string location;
    std::string want_request;
    std::string want_location_tail;
  } cases[] = {
      {"/abs/b.mp3", "GET /abs/b.mp3 HTTP/1.0", "/abs/b.mp3"},
      {"c.mp3?x=1", "GET /dir/c.mp3?x=1 HTTP/1.0", "/dir/c.mp3?x=1"},
      {"../../target.bin", "GET /target.bin HTTP/1.0", "/target.bin"},
      {"./sub/./../e.mp3", "GET /dir/e.mp3 HTTP/1.0", "/dir/e.mp3"},
      {"/a/./b/../c.mp3?p=../x", "GET /a/c.mp3?p=../x HTTP/1.0", "/a/c.mp3?p=../x"},
      {"?page=2", "GET /dir/a.htm?page=2 HTTP/1.0", "/dir/a.htm?page=2"},
      // Blanks are asked as an address's own are; the location keeps them.
      {"/ok z.bin", "GET /ok%20z.bin HTTP/1.0", "/ok z.bin"},
      {"a b/c~d.mp3?x y", "GET /dir/a%20b/c%7Ed.mp3?x%20y HTTP/1.0", "/dir/a b/c~d.mp3?x y"},
  };
  for (const auto& cs : cases) {
    std::vector<std::string> requests;
    std::mutex m;
    int port = 0;
    {
      ScriptedPeer peer([&](int fd) {
        std::string req = sqtest::ReadUntil(fd, "\r\n\r\n");
        bool first;
        {
          std::lock_guard<std::mutex> l(m);
          requests.push_back(req.substr(0, req.find("\r\n")));
          first = requests.size() == 1;
        }
        sqtest::SendAll(fd, first ? "HTTP/1.0 301 Moved\r\nLocation: " + cs.location + "\r\n\r\n"
                                  : std::string("HTTP/1.0 200 OK\r\n\r\nok"));
      });
      port = peer.Port();
      OnFreshThread([&] {
        THttpCli c;
        c.URL = Url(port, "/dir/a.htm?q=/z");
        EXPECT_FALSE(RunGet(c).raised);
        EXPECT_EQ(c.Location(), "http://127.0.0.1" + cs.want_location_tail);
      });
    }
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1], cs.want_request);
  }
}

// A GET of "http://h.test/start" through a proxy that relocates it to location and then answers
// "via-proxy", which the client must get; the request line of the relocation.
std::string RelocationThroughAProxy(const std::string& location) {
  RecordingPeer proxy([location](const std::string& request) {
    return request.find("/start ") != std::string::npos ? "HTTP/1.0 302 Found\r\nLocation: " + location + "\r\n\r\n"
                                                         : std::string("HTTP/1.0 200 OK\r\n\r\nvia-proxy");
  });
  OnFreshThread([&] {
    THttpCli c;
    Recorder rec;
    rec.Attach(c);
    c.Proxy = "127.0.0.1";
    c.ProxyPort = std::to_string(proxy.peer.Port());
    c.URL = "http://h.test/start";
    EXPECT_FALSE(RunGet(c).raised);
    EXPECT_EQ(rec.body, "via-proxy");
  });
  const std::vector<std::string> via = proxy.Requests();
  return via.size() == 2 ? RequestLine(via[1]) : std::to_string(via.size()) + " requests";
}

// An absolute relocation's blanks are asked as "%20", directly and through a proxy, where the
// request names the whole address.
TEST(EngineHttpClient, AnAbsoluteRelocationsBlanksAreAskedEscaped) {
  RecordingPeer target([](const std::string&) { return std::string("HTTP/1.0 200 OK\r\n\r\nmoved here"); });
  const std::string there = "http://127.0.0.1:" + std::to_string(target.peer.Port()) + "/files/ok z.bin";
  RecordingPeer first([&](const std::string&) { return "HTTP/1.0 302 Found\r\nLocation: " + there + "\r\n\r\n"; });
  OnFreshThread([&] {
    THttpCli c;
    Recorder rec;
    rec.Attach(c);
    c.URL = Url(first.peer.Port(), "/start");
    EXPECT_FALSE(RunGet(c).raised);
    EXPECT_EQ(rec.body, "moved here");
    EXPECT_EQ(c.Location(), "http://127.0.0.1/files/ok z.bin");
  });
  ASSERT_EQ(target.Requests().size(), 1u);
  EXPECT_EQ(RequestLine(target.Requests()[0]), "GET /files/ok%20z.bin HTTP/1.0");

  EXPECT_EQ(RelocationThroughAProxy("http://h.test/a b/c.bin"), "GET http://h.test/a%20b/c.bin HTTP/1.0");
}

// A relocation loop is followed 20 times; the next relocation fails the request.
TEST(EngineHttpClient, RelocationChainIsCapped) {
  std::atomic<int> served{0};
  ScriptedPeer peer([&](int fd) {
    sqtest::ReadUntil(fd, "\r\n\r\n");
    ++served;
    sqtest::SendAll(fd, "HTTP/1.0 302 Found\r\nLocation: /loop\r\n\r\n");
  });
  OnFreshThread([&] {
    THttpCli c;
    c.URL = Url(peer.Port(), "/loop");
    SyncResult r = RunGet(c);
    EXPECT_TRUE(r.raised);
    EXPECT_EQ(r.what, "Redirect Error");
    EXPECT_TRUE(c.TooManyRelocations());
  });
  EXPECT_EQ(served.load(), THttpCli::kMaxRelocations + 1);
}

// An abort inside the relocation event ends that request first (its done event sees the reset
// status 0), and the posted restart still fetches the new address in the same GetSync.
TEST(EngineHttpClient, AbortInsideLocationChangeStillRestarts) {
  std::atomic<int> served{0};
  ScriptedPeer peer([&](int fd) {
    sqtest::ReadUntil(fd, "\r\n\r\n");
    sqtest::SendAll(fd, ++served == 1 ? std::string("HTTP/1.0 302 Found\r\nLocation: /next\r\n\r\n")
                                      : std::string("HTTP/1.0 200 OK\r\n\r\nnext-body"));
  });
  OnFreshThread([&] {
    THttpCli c;
    Recorder rec;
    rec.Attach(c);
    c.OnLocationChange = [&](THttpCli& cli) {
      rec.events.push_back("LocationChange");
      cli.AbortHttpRequest();
    };
    c.URL = Url(peer.Port(), "/first");
    SyncResult r = RunGet(c);
    EXPECT_FALSE(r.raised) << r.what;
    EXPECT_EQ(rec.done_status, (std::vector<int>{0, 200}));
    EXPECT_EQ(rec.body, "next-body");
  });
}

// Without a proxy a relocation to an ftp:// address is not followed with an HTTP request: the
// FTP server is never connected to. A handler that stops the request ends it as for an HTTP
// relocation; otherwise the request fails.
TEST(EngineHttpClient, ARelocationToFtpIsNotFollowed) {
  ScriptedPeer ftp([](int fd) { sqtest::SendAll(fd, "220 ready\r\n"); });
  for (const bool abortInHandler : {true, false}) {
    SCOPED_TRACE(abortInHandler);
    ScriptedPeer peer([&](int fd) {
      sqtest::ReadUntil(fd, "\r\n\r\n");
      sqtest::SendAll(fd, "HTTP/1.0 302 Found\r\nLocation: FTP://127.0.0.1:" + std::to_string(ftp.Port()) +
                              "/pub/f.bin#frag\r\n\r\nmoved");
    });
    OnFreshThread([&] {
      THttpCli c;
      int changes = 0;
      c.OnLocationChange = [&](THttpCli& cli) {
        ++changes;
        EXPECT_EQ(cli.Location(), "ftp://127.0.0.1/pub/f.bin#frag");
        EXPECT_EQ(cli.TargetPort(), std::to_string(ftp.Port()));
        if (abortInHandler) cli.AbortHttpRequest();
      };
      c.URL = Url(peer.Port(), "/first");
      SyncResult r = RunGet(c);
      EXPECT_EQ(changes, 1);
      EXPECT_EQ(c.DocName(), "f.bin");
      EXPECT_EQ(r.raised, !abortInHandler) << r.what;
      if (!abortInHandler) {
        EXPECT_EQ(r.what, "Relocated to an address that is not HTTP");
      }
    });
    EXPECT_EQ(peer.Accepted(), 1);
  }
  EXPECT_EQ(ftp.Accepted(), 0);

  // Through a proxy the relocation is asked of the proxy, which may fetch an ftp:// address.
  EXPECT_EQ(RelocationThroughAProxy("ftp://h.test/g.bin"), "GET ftp://h.test/g.bin HTTP/1.0");
}

// A stop while the header of a relocating reply arrives ends the request; it does not restart.
TEST(EngineHttpClient, AbortDuringARelocatingHeaderDoesNotRestart) {
  std::atomic<bool> release{false};
  ScriptedPeer peer([&](int fd) {
    sqtest::ReadUntil(fd, "\r\n\r\n");
    sqtest::SendAll(fd, "HTTP/1.0 302 Found\r\nLocation: /other\r\n");
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  OnFreshThread([&] {
    THttpCli c;
    c.OnHeaderData = [](THttpCli& cli) {
      if (cli.LastLine().rfind("Location", 0) == 0) cli.AbortHttpRequest();
    };
    c.URL = Url(peer.Port(), "/first");
    SyncResult r = RunGet(c);
    EXPECT_TRUE(r.raised);
    EXPECT_EQ(r.what, "Connection aborted on request");
    EXPECT_EQ(c.ErrorCode(), 3);
  });
  release = true;
  EXPECT_EQ(peer.Accepted(), 1);
}

TEST(EngineHttpClient, BusyAndQuitDuringGetSync) {
  std::atomic<bool> go{false};
  ScriptedPeer peer([&](int fd) {
    sqtest::ReadUntil(fd, "\r\n\r\n");
    while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    sqtest::SendAll(fd, "HTTP/1.0 200 OK\r\n\r\ndone");
  });
  OnFreshThread([&] {
    THttpCli c;
    std::string busy;
    int32_t busy_code = 0;
    c.OnSessionConnected = [&](THttpCli& cli) {
      try {
        cli.GetSync();
      } catch (const EHttpException& e) {
        busy = e.what();
        busy_code = e.ErrorCode;
      }
      // A quit posted to the thread does not end the wait; only the end of the request does.
      ThreadQueue::Current().Post(WM_QUIT);
      std::thread([&go] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        go = true;
      }).detach();
    };
    std::string body;
    c.OnDocData = [&](THttpCli&, const char* b, int32_t n) { body.append(b, static_cast<size_t>(n)); };
    c.URL = Url(peer.Port(), "/");
    EXPECT_FALSE(RunGet(c).raised);
    EXPECT_EQ(busy, "HTTP component is busy");
    EXPECT_EQ(busy_code, 1);
    EXPECT_EQ(body, "done");
    EXPECT_TRUE(ThreadQueue::Current().Empty());  // the quit was taken by the wait
  });
}

TEST(EngineHttpClient, FailuresBeforeAnyReply) {
  int closed_port = 0;
  {
    ScriptedPeer gone([](int) {});
    closed_port = gone.Port();
  }
  SetHostResolver([](const std::string& host, std::string& ip) {
    if (host == "known.example") {
      ip = "127.0.0.1";
      return 0;
    }
    return WSAHOST_NOT_FOUND;
  });
  OnFreshThread([&] {
    THttpCli c;
    c.URL = "http://unknown.example/x";
    SyncResult r = RunGet(c);
    EXPECT_EQ(r.what, "can't resolve hostname to IP address");
    EXPECT_EQ(r.code, 404);
    EXPECT_EQ(c.ErrorCode(), WSAHOST_NOT_FOUND);

    c.URL = "http://known.example:" + std::to_string(closed_port) + "/x";
    r = RunGet(c);
    EXPECT_EQ(r.what, "Connection refused (Error #10061)");
    EXPECT_EQ(c.ErrorCode(), WSAECONNREFUSED);

    c.URL = "http://known.example:99999/x";
    r = RunGet(c);
    EXPECT_EQ(r.what, "can't connect: Invalid argument (Error #10022)");

    c.URL = "http:///nohost";
    r = RunGet(c);
    EXPECT_TRUE(r.raised);
    EXPECT_EQ(r.code, 404);
  });
  SetHostResolver({});
}

// ---- abort from another thread ----

struct AbortOutcome {
  SyncResult result;
  uint16_t error_code = 0;
  std::vector<HttpStateValues> states;
};

// Runs a GET on a fresh thread; once reached(state of the client) holds, another thread aborts.
AbortOutcome GetAndAbortFromAnotherThread(const std::string& url, HttpStateValues abort_in) {
  AbortOutcome out;
  OnFreshThread([&] {
    THttpCli c;
    std::mutex m;
    std::condition_variable cv;
    bool reached = false;
    c.OnStateChange = [&](THttpCli& cli) {
      out.states.push_back(cli.State());
      if (cli.State() == abort_in) {
        std::lock_guard<std::mutex> l(m);
        reached = true;
        cv.notify_all();
      }
    };
    std::thread stopper([&] {
      std::unique_lock<std::mutex> l(m);
      cv.wait_for(l, std::chrono::seconds(120), [&] { return reached; });
      l.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      c.AbortHttpRequest();
    });
    c.URL = url;
    out.result = RunGet(c);
    stopper.join();
    out.error_code = c.ErrorCode();
  });
  return out;
}

void ExpectAborted(const AbortOutcome& o) {
  EXPECT_TRUE(o.result.raised);
  EXPECT_EQ(o.result.what, "Connection aborted on request");
  EXPECT_EQ(o.result.code, 404);
  EXPECT_EQ(o.error_code, 3);
  ASSERT_GE(o.states.size(), 2u);
  EXPECT_EQ(o.states[o.states.size() - 2], httpAborting);
  EXPECT_EQ(o.states.back(), httpReady);
}

TEST(EngineHttpClientAbort, FromAnotherThreadDuringLookup) {
  sqtest::BlockingResolver resolver;
  AbortOutcome o = GetAndAbortFromAnotherThread("http://slow.example/x", httpDnsLookup);
  ExpectAborted(o);
}

TEST(EngineHttpClientAbort, FromAnotherThreadDuringConnect) {
  // A listener whose backlog is full and that never accepts: a connect to it stays pending.
  ScriptedPeer full([](int) {}, 0, false);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(full.Port()));
    connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    fillers.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  AbortOutcome o = GetAndAbortFromAnotherThread(Url(full.Port(), "/x"), httpDnsLookupDone);
  for (int fd : fillers) close(fd);
  ExpectAborted(o);
  // The abort came while connecting, not after a connection was made.
  for (auto s : o.states) EXPECT_NE(s, httpConnected);
}

TEST(EngineHttpClientAbort, FromAnotherThreadDuringBody) {
  std::atomic<bool> stop{false};
  ScriptedPeer peer([&](int fd) {
    sqtest::ReadUntil(fd, "\r\n\r\n");
    sqtest::SendAll(fd, "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n");
    std::string chunk(4096, 'm');
    while (!stop && sqtest::SendAll(fd, chunk)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  });
  AbortOutcome o = GetAndAbortFromAnotherThread(Url(peer.Port(), "/live"), httpWaitingBody);
  stop = true;
  ExpectAborted(o);
}

TEST(EngineHttpClientAbort, StaleAbortDoesNotHitTheNextRequest) {
  OneReplyPeer p("HTTP/1.0 200 OK\r\n\r\nbody");
  OnFreshThread([&] {
    THttpCli c;
    c.URL = Url(p.peer.Port(), "/a");
    EXPECT_FALSE(RunGet(c).raised);
    // Posted from another thread while nothing runs: it applies to the finished request only.
    std::thread([&c] { c.AbortHttpRequest(); }).join();
    std::string body;
    c.OnDocData = [&](THttpCli&, const char* b, int32_t n) { body.append(b, static_cast<size_t>(n)); };
    EXPECT_FALSE(RunGet(c).raised);
    EXPECT_EQ(body, "body");
  });
}

}  // namespace
