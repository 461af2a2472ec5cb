/*
 * Checks that a gathered write stores its pieces in order from the current position, and that a
 * failed one is reported.
 */
#include <gtest/gtest.h>

#include <sys/uio.h>

#include <string>

#include "platform/file_stream.h"
#include "test_env.h"

namespace {

// The iovec only points into the string, so the string must outlive the write.
iovec Piece(const std::string& s) { return {const_cast<char*>(s.data()), s.size()}; }

TEST(PlatformFileStream, PiecesAreStoredInOrderAtTheStreamPosition) {
  const std::string path = sqtest::MakeTempDir("stream") + "/f";
  auto f = TFileStream::Open(path, TFileStream::Mode::Create);
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->Write("ab", 2));
  // The empty pieces in between must neither end the write early nor shift the data.
  const std::string one = "cde", empty, two = "f", three(70000, 'g');
  iovec pieces[] = {Piece(one), Piece(empty), Piece(two), Piece(empty), Piece(three)};
  ASSERT_TRUE(f->WriteV(pieces, 5));
  EXPECT_EQ(f->Position(), 2 + 4 + 70000);
  ASSERT_TRUE(f->WriteV(pieces, 0));
  iovec last[] = {Piece(two)};
  ASSERT_TRUE(f->WriteV(last, 1));
  f.reset();
  EXPECT_EQ(sqtest::ReadFile(path), "abcdef" + three + "f");
}

TEST(PlatformFileStream, PiecesThatCannotBeStoredReportFailure) {
  // On Linux, writes to /dev/full fail as if the disk had no space left.
  auto f = TFileStream::Open("/dev/full", TFileStream::Mode::OpenWrite);
  ASSERT_TRUE(f);
  const std::string a = "abc";
  iovec pieces[] = {Piece(a), Piece(a)};
  EXPECT_FALSE(f->WriteV(pieces, 2));
  EXPECT_NE(f->LastError(), 0);
}

}  // namespace
