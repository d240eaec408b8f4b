// The MD5 behind every golden reference: the RFC 1321 test suite, and the
// lengths on either side of a 64-byte block where the padding changes.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/md5.h"

namespace {

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(Md5, KnownDigests) {
  const struct {
    Bytes message;
    const char* md5;
  } cases[] = {
      {Text(""), "d41d8cd98f00b204e9800998ecf8427e"},
      {Text("a"), "0cc175b9c0f1b6a831c399e269772661"},
      {Text("abc"), "900150983cd24fb0d6963f7d28e17f72"},
      {Text("message digest"), "f96b697d7cb7938d525a2f31aaf161d0"},
      {Text("abcdefghijklmnopqrstuvwxyz"), "c3fcd3d76192e4007dfb496cca67e13b"},
      {Text("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"), "d174ab98d277d9f5a5611c2c9f419d9f"},
      {Text("12345678901234567890123456789012345678901234567890123456789012345678901234567890"),
       "57edf4a22be3c955ac49da2e2107b67a"},
      {Text("The quick brown fox jumps over the lazy dog"), "9e107d9d372bb6826bd81d3542a419d6"},
      {Bytes(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},  // the length still fits the block
      {Bytes(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},  // it takes a block of its own
      {Bytes(63, 'a'), "b06521f39153d618550606be297466d5"},
      {Bytes(64, 'a'), "014842d480b571495a4a0363793f7367"},
      {Bytes(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
      {Bytes(1000, 'a'), "cabe45dcc9ae5b66ba86600cca6b8ba8"},
  };
  for (const auto& c : cases) EXPECT_EQ(Md5Hex(c.message), c.md5) << c.message.size() << " bytes";
}

TEST(Md5, AGoldenMismatchIsOneLineWithBothDigests) {
  const GoldenDigest golden = {"three tracks", "00000000000000000000000000000000"};
  const testing::AssertionResult result = OutputHasDigest("golden", "output", golden, Text("abc"));
  EXPECT_FALSE(result);
  EXPECT_STREQ(result.message(),
               "three tracks: md5 expected 00000000000000000000000000000000, got 900150983cd24fb0d6963f7d28e17f72");
  EXPECT_TRUE(OutputHasDigest("golden", "output", {"abc", "900150983cd24fb0d6963f7d28e17f72"}, Text("abc")));
}

}  // namespace
