// MD5 of a test's output, and the golden check built on it: each golden case
// records the MD5 of the exact bytes it writes, so a reference can be checked
// with md5sum on a written file.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/bytes.h"

// Lower-case hex, as md5sum prints it.
std::string Md5Hex(const Bytes& bytes);

// One golden case: its name and the MD5 of the output it must write.
struct GoldenDigest {
  const char* name;
  const char* md5;
};

// For EXPECT_PRED_FORMAT2(OutputHasDigest, golden, output): a mismatch is
// one line naming the case, the expected and the actual digest.
testing::AssertionResult OutputHasDigest(const char* goldenText, const char* outputText,
                                         const GoldenDigest& golden, const Bytes& output);
