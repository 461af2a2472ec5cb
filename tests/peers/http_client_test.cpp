#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/http_client.h"
#include "loop_helpers.h"
#include "peer_server.h"
#include "test_env.h"

namespace {

using sqtest::OnFreshThread;

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (size_t i = 0; i + 4 <= n; i += 4) {
    uint32_t v = gen();
    s[i] = static_cast<char>(v);
    s[i + 1] = static_cast<char>(v >> 8);
    s[i + 2] = static_cast<char>(v >> 16);
    s[i + 3] = static_cast<char>(v >> 24);
  }
  return s;
}

struct GetResult {
  bool raised = false;
  std::string what;
  int32_t code = 0;
  int32_t status = 0;
  std::string body;
  std::string location;
  std::string doc_name;
  std::string content_type;
  int64_t content_length = 0;
  bool doc_begin = false;
  std::string range_begin, range_end, accept_ranges;
  std::vector<std::string> headers;
};

GetResult Get(const std::string& url, const std::function<void(THttpCli&)>& setup = {}) {
  GetResult r;
  OnFreshThread([&] {
    THttpCli c;
    c.SetMultiThreaded(true);
    c.URL = url;
    c.OnDocBegin = [&](THttpCli&) { r.doc_begin = true; };
    c.OnDocData = [&](THttpCli&, const char* b, int32_t n) { r.body.append(b, static_cast<size_t>(n)); };
    if (setup) setup(c);
    try {
      c.GetSync();
    } catch (const EHttpException& e) {
      r.raised = true;
      r.what = e.what();
      r.code = e.ErrorCode;
    }
    r.status = c.StatusCode();
    r.location = c.Location();
    r.doc_name = c.DocName();
    r.content_type = c.ContentType();
    r.content_length = c.ContentLength();
    r.range_begin = c.ContentRangeBegin;
    r.range_end = c.ContentRangeEnd;
    r.accept_ranges = c.AcceptRanges();
    r.headers = c.ReplyHeaders();
  });
  return r;
}

const char* kRedirects =
    "    absolute_redirect off;\n"
    "    location = /moved-abs { return 301 http://127.0.0.1:$server_port/blob.bin; }\n"
    "    location = /moved-root { return 302 /blob.bin; }\n"
    "    location = /dir/moved-rel { return 302 sub/file.txt; }\n";

class HttpClientNginx : public ::testing::Test {
 protected:
  void SetUp() override {
    SQ_REQUIRE_PEER(nginx, "nginx");
    root_ = sqtest::MakeTempDir("www");
    data_ = RandomBytes(300000, 11);
    sqtest::WriteFile(root_ + "/blob.bin", data_);
    sqtest::WriteFile(root_ + "/empty.bin", "");
    std::filesystem::create_directories(root_ + "/dir/sub");
    sqtest::WriteFile(root_ + "/dir/sub/file.txt", "relative target\n");
    peer_ = std::make_unique<sqtest::NginxPeer>(root_, kRedirects);
    ASSERT_EQ(peer_->Start(), "");
  }
  std::string root_, data_;
  std::unique_ptr<sqtest::NginxPeer> peer_;
};

TEST_F(HttpClientNginx, WholeFileAndRange) {
  GetResult whole = Get(peer_->Url("/blob.bin"));
  EXPECT_FALSE(whole.raised) << whole.what;
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.content_length, 300000);
  EXPECT_TRUE(whole.body == data_);
  EXPECT_EQ(whole.doc_name, "blob.bin");

  GetResult part = Get(peer_->Url("/blob.bin"), [](THttpCli& c) { c.ContentRangeBegin = "1000"; });
  EXPECT_FALSE(part.raised) << part.what;
  EXPECT_EQ(part.status, 206);
  EXPECT_TRUE(part.body == data_.substr(1000));
  EXPECT_EQ(part.range_begin, "1000");  // taken back from the reply's content-range
  EXPECT_EQ(part.range_end, "299999");
  EXPECT_EQ(part.accept_ranges, "");    // nginx names no accept-ranges on a 206
}

TEST_F(HttpClientNginx, NotFoundAndZeroLength) {
  GetResult missing = Get(peer_->Url("/nothing.bin"));
  EXPECT_TRUE(missing.raised);
  EXPECT_EQ(missing.what, "Not Found");
  EXPECT_EQ(missing.code, 404);
  EXPECT_NE(missing.body.find("404"), std::string::npos);  // the error page as far as it came

  GetResult empty = Get(peer_->Url("/empty.bin"));
  EXPECT_FALSE(empty.raised) << empty.what;
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.content_length, 0);
  EXPECT_FALSE(empty.doc_begin);
  EXPECT_EQ(empty.body, "");
}

TEST_F(HttpClientNginx, FollowsAbsoluteAndRelativeLocations) {
  GetResult abs = Get(peer_->Url("/moved-abs"));
  EXPECT_FALSE(abs.raised) << abs.what;
  EXPECT_EQ(abs.status, 200);
  EXPECT_TRUE(abs.body == data_);
  EXPECT_EQ(abs.location, "http://127.0.0.1/blob.bin");  // the port is not part of Location
  EXPECT_EQ(abs.doc_name, "blob.bin");

  GetResult root = Get(peer_->Url("/moved-root"));
  EXPECT_TRUE(root.body == data_);
  EXPECT_EQ(root.location, "http://127.0.0.1/blob.bin");

  GetResult rel = Get(peer_->Url("/dir/moved-rel"));
  EXPECT_FALSE(rel.raised) << rel.what;
  EXPECT_EQ(rel.body, "relative target\n");
  EXPECT_EQ(rel.location, "http://127.0.0.1/dir/sub/file.txt");
  EXPECT_EQ(rel.doc_name, "file.txt");
}

TEST_F(HttpClientNginx, AbortFromAnotherThreadDuringBody) {
  sqtest::WriteFile(root_ + "/big.bin", RandomBytes(64 << 20, 3));
  GetResult r;
  int64_t received = 0;
  OnFreshThread([&] {
    THttpCli c;
    c.SetMultiThreaded(true);
    std::mutex m;
    std::condition_variable cv;
    bool body_started = false;
    bool abort_posted = false;
    c.OnDocData = [&](THttpCli&, const char*, int32_t) {
      std::unique_lock<std::mutex> l(m);
      if (body_started) return;
      body_started = true;
      cv.notify_all();
      // The body waits until the other thread's abort is on its way: it always comes mid-body.
      cv.wait(l, [&] { return abort_posted; });
    };
    std::thread stopper([&] {
      std::unique_lock<std::mutex> l(m);
      cv.wait_for(l, std::chrono::seconds(120), [&] { return body_started; });
      l.unlock();
      c.AbortHttpRequest();
      l.lock();
      abort_posted = true;
      cv.notify_all();
    });
    c.URL = peer_->Url("/big.bin");
    try {
      c.GetSync();
    } catch (const EHttpException& e) {
      r.raised = true;
      r.what = e.what();
      r.code = e.ErrorCode;
    }
    stopper.join();
    received = c.ReceivedCount();
    EXPECT_EQ(c.ErrorCode(), 3);
  });
  EXPECT_TRUE(r.raised);
  EXPECT_EQ(r.what, "Connection aborted on request");
  EXPECT_EQ(r.code, 404);
  EXPECT_GT(received, 0);
  EXPECT_LT(received, 64 << 20);
}

std::string Sha256Of(const std::string& path) {
  std::string cmd = "sha256sum '" + path + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return {};
  char buf[256] = {};
  std::string out = fgets(buf, sizeof(buf), p) != nullptr ? std::string(buf) : std::string();
  pclose(p);
  return out.substr(0, out.find(' '));
}

TEST_F(HttpClientNginx, GetSyncOf100MegabytesMatchesItsSha256) {
  const std::string src = root_ + "/large.bin";
  {
    std::ofstream f(src, std::ios::binary);
    for (unsigned i = 0; i < 100; ++i) {
      std::string block = RandomBytes(1 << 20, 1000 + i);
      f.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  const std::string dst = sqtest::MakeTempDir("dl") + "/large.bin";
  int64_t received = 0;
  OnFreshThread([&] {
    std::ofstream out(dst, std::ios::binary);
    THttpCli c;
    c.SetMultiThreaded(true);
    c.ReceiveStream = &out;
    c.URL = peer_->Url("/large.bin");
    EXPECT_NO_THROW(c.GetSync());
    received = c.ReceivedCount();
  });
  EXPECT_EQ(received, 100LL << 20);
  std::string want = Sha256Of(src);
  ASSERT_EQ(want.size(), 64u);
  EXPECT_EQ(Sha256Of(dst), want);
}

TEST(HttpClientPython, CloseDelimitedRepliesAndDirectoryRelocation) {
  std::string root = sqtest::MakeTempDir("py");
  std::string data = RandomBytes(200000, 5);
  sqtest::WriteFile(root + "/clip.bin", data);
  std::filesystem::create_directories(root + "/folder");
  sqtest::WriteFile(root + "/folder/a.txt", "a");
  sqtest::PythonHttpPeer peer(root);
  std::string err = peer.Start();
  if (!err.empty()) {
    if (sqtest::InCi()) FAIL() << err;
    GTEST_SKIP() << err;
  }
  std::string base = "http://127.0.0.1:" + std::to_string(peer.Port());
  GetResult file = Get(base + "/clip.bin");
  EXPECT_FALSE(file.raised) << file.what;
  ASSERT_FALSE(file.headers.empty());
  EXPECT_EQ(file.headers[0], "HTTP/1.0 200 OK");
  EXPECT_TRUE(file.body == data);

  // "/folder" answers 301 with Location "/folder/": the listing follows, named document.htm.
  GetResult dir = Get(base + "/folder");
  EXPECT_FALSE(dir.raised) << dir.what;
  EXPECT_EQ(dir.location, "http://127.0.0.1/folder/");
  EXPECT_EQ(dir.doc_name, "document.htm");
  EXPECT_EQ(dir.content_type.rfind("text/html", 0), 0u);
  EXPECT_NE(dir.body.find("a.txt"), std::string::npos);
}

class HttpClientSocks : public HttpClientNginx {};

TEST_F(HttpClientSocks, Version5WithUserAndPasswordThroughMicrosocks) {
  SQ_REQUIRE_PEER(ms, "microsocks");
  sqtest::SocksPeer proxy(sqtest::SocksPeer::Microsocks, "alice", "s3cret");
  ASSERT_EQ(proxy.Start(), "");
  auto through = [&](const std::string& password) {
    return Get(peer_->Url("/blob.bin"), [&](THttpCli& c) {
      c.SocksServer() = "127.0.0.1";
      c.SocksPort() = std::to_string(proxy.Port());
      c.SocksLevel() = "5";
      c.SocksUsercode() = "alice";
      c.SocksPassword() = password;
      c.SocksAuthentication() = socksAuthenticateUsercode;
    });
  };
  GetResult good = through("s3cret");
  EXPECT_FALSE(good.raised) << good.what;
  EXPECT_TRUE(good.body == data_);

  GetResult bad = through("wrong");
  EXPECT_TRUE(bad.raised);
  EXPECT_EQ(bad.code, 404);
  EXPECT_EQ(bad.what, "SOCKS authentication failed (Error #20015)");
}

TEST_F(HttpClientSocks, Version4And5ThroughDante) {
  SQ_REQUIRE_PEER(dante, "danted");
  sqtest::SocksPeer proxy(sqtest::SocksPeer::Dante);
  ASSERT_EQ(proxy.Start(), "");
  for (const char* level : {"4", "5"}) {
    GetResult r = Get(peer_->Url("/blob.bin"), [&](THttpCli& c) {
      c.SocksServer() = "127.0.0.1";
      c.SocksPort() = std::to_string(proxy.Port());
      c.SocksLevel() = level;
    });
    EXPECT_FALSE(r.raised) << level << ": " << r.what;
    EXPECT_TRUE(r.body == data_) << level;
  }
}

}  // namespace
