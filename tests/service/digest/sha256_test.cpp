#include "service/digest/sha256.hpp"

#include <string>

#include <gtest/gtest.h>

namespace lumikon {
namespace {

std::string digest_in_pieces(const std::string& data, std::size_t piece) {
  Sha256 sha;
  for (std::size_t at = 0; at < data.size(); at += piece)
    sha.update(data.data() + at, std::min(piece, data.size() - at));
  return sha.hex();
}

TEST(Sha256, KnownAnswersWhateverThePieces) {
  struct Case {
    std::string data;
    const char* hex;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{3}, std::size_t{64}, std::size_t{65537}, c.data.size() + 1}) {
      if (c.data.size() > 100000 && piece < 64)
        continue;  // a million single-byte calls prove nothing more
      EXPECT_EQ(digest_in_pieces(c.data, piece), c.hex)
          << c.data.size() << " bytes in pieces of " << piece;
    }
  }
}

// A look at the digest so far leaves the running one as it was: "abc" seen after "ab" still
// ends as the digest of "abc".
TEST(Sha256, ADigestSoFarLeavesTheRunningOneGoingOn) {
  Sha256 sha;
  sha.update("ab", 2);
  EXPECT_EQ(sha.hex_so_far(), "fb8e20fc2e4c3f248c60c39bd652f3c1347298bb977b8b4d5903b85055620603");
  sha.update("c", 1);
  EXPECT_EQ(sha.hex_so_far(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha.hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace lumikon
