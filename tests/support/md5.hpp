#pragma once

#include <string>
#include <string_view>

namespace lumikon::test {

// MD5 of `data` as 32 lower-case hex digits: what HTTP Digest authentication hashes with. Our
// own, so the test proxy checks a Digest answer on every system, with or without OpenSSL.
std::string md5_hex(std::string_view data);

}  // namespace lumikon::test
