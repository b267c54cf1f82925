/*
 * Checks Sha256 against known digests for many ways of splitting the input, then checks its
 * refusals and the hex text. A computation goes from start through any number of updates to one
 * finish; after that, or once moved from, it must answer with kSha256Failed instead of touching
 * freed state.
 */
#include "security/sha256.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/matchers.hpp"

namespace velto {
namespace {

using ::velto::test::HasError;
using ::velto::test::IsOk;

struct Vector {
  const char* name;
  std::string message;
  std::string digest;
};

// The example messages of FIPS 180-4 and their published digests.
const Vector kFipsVectors[] = {
    {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"million a", std::string(1000000, 'a'),
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

// `piece` must be above 0, or the loop would not advance. An empty message gets no update at all.
// A failure returns an empty string, which matches none of the expected digests.
std::string digest_in_pieces(const std::string& message, std::size_t piece) {
  auto sha = Sha256::start();
  EXPECT_THAT(sha, IsOk());
  // EXPECT does not stop the function, so leave before value() is used on an error.
  if (!sha.ok()) return {};
  for (std::size_t at = 0; at < message.size(); at += piece) {
    const std::size_t size = std::min(piece, message.size() - at);
    EXPECT_THAT(sha.value().update(message.data() + at, size), IsOk());
  }
  auto digest = sha.value().finish();
  EXPECT_THAT(digest, IsOk());
  return digest.ok() ? to_hex(digest.value()) : std::string();
}

TEST(Sha256Test, FipsExamplesInAnySplit) {
  // Block-sized pieces and pieces that straddle the 64-byte block boundary.
  const std::size_t pieces[] = {1, 3, 55, 63, 64, 65, 1000, 65536, std::size_t{1} << 30};
  for (const auto& v : kFipsVectors) {
    for (const std::size_t piece : pieces) {
      SCOPED_TRACE(std::string(v.name) + ", pieces of " + std::to_string(piece));
      EXPECT_EQ(digest_in_pieces(v.message, piece), v.digest);
    }
  }
}

TEST(Sha256Test, EmptyUpdatesFeedNothing) {
  auto sha = Sha256::start();
  ASSERT_THAT(sha, IsOk());
  // A null pointer is allowed with size 0, because update returns before the library sees it.
  EXPECT_THAT(sha.value().update(nullptr, 0), IsOk());
  EXPECT_THAT(sha.value().update("abc", 3), IsOk());
  EXPECT_THAT(sha.value().update("abc", 0), IsOk());
  auto digest = sha.value().finish();
  ASSERT_THAT(digest, IsOk());
  EXPECT_EQ(to_hex(digest.value()), kFipsVectors[0].digest);
}

TEST(Sha256Test, SpentOrMovedFromComputationRefusesFurtherUse) {
  auto sha = Sha256::start();
  ASSERT_THAT(sha, IsOk());
  // The move leaves the source without state, yet it can still be called and must report an error.
  Sha256 moved = std::move(sha.value());
  EXPECT_THAT(sha.value().update("a", 1), HasError(std::string(kSha256Failed)));
  EXPECT_THAT(sha.value().finish(), HasError(std::string(kSha256Failed)));

  // Finishing with nothing fed is valid; it is the finish that spends the computation.
  ASSERT_THAT(moved.finish(), IsOk());
  EXPECT_THAT(moved.update("a", 1), HasError(std::string(kSha256Failed)));
  EXPECT_THAT(moved.finish(), HasError(std::string(kSha256Failed)));
}

TEST(Sha256Test, HexIsLowerCaseHighNibbleFirstInByteOrder) {
  Sha256Digest digest{};
  // Values run from 0 to 31 * 8 = 248 (f8). The first two, 00 and 08, show that leading zeros are
  // kept.
  for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<std::uint8_t>(i * 8);
  EXPECT_EQ(to_hex(digest), "0008101820283038404850586068707880889098a0a8b0b8c0c8d0d8e0e8f0f8");
}

}  // namespace
}  // namespace velto
