/*
 * Plays an HTTP proxy that accepts CONNECT alone and can be told to refuse. RawService hands each
 * request head to serve, which notes the target, applies the refusal status and then the
 * credentials from ProxyRules, and tunnels to a loopback port only if the target names
 * PROXY_ONLY_HOST. The 407 challenge and the check of a later answer share the same realm and
 * nonce constants, so a login needs no state between requests. The list of targets is shared with
 * the test's thread and guarded by mutex_.
 */
#include "test_proxy.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>

#include "md5.hpp"

namespace lumikon::test {
namespace {

// Packs three bytes into 24 bits and cuts them into four 6-bit digits. A short last group of n
// bytes is filled with zero bits and yields n + 1 digits, then '=': "a:b" gives "YTpi", a lone "a"
// gives "YQ==".
std::string base64(std::string_view bytes) {
  static constexpr char DIGITS[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    unsigned value = 0;
    for (std::size_t k = 0; k < 3; ++k)
      value = value << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    for (std::size_t k = 0; k < 4; ++k) out += k <= n ? DIGITS[value >> (18 - 6 * k) & 63] : '=';
  }
  return out;
}

constexpr std::string_view REALM = "test";
// Fixed, so digest_answers can check it without remembering which challenge a request answers.
constexpr std::string_view NONCE = "5a1c0e3f9b7d4c2e";

std::string status_reply(int status, std::string_view scheme = "Basic") {
  std::string reply = "HTTP/1.1 " + std::to_string(status) + " Refused\r\n";
  if (status == 407 && scheme == "NTLM")  // as an office proxy: the Windows login, either way
    reply += "Proxy-Authenticate: Negotiate\r\nProxy-Authenticate: NTLM\r\n";
  else if (status == 407 && scheme == "Digest")
    reply += "Proxy-Authenticate: Digest realm=\"" + std::string(REALM) + "\", nonce=\"" +
             std::string(NONCE) + "\", qop=\"auth\", algorithm=MD5\r\n";
  else if (status == 407)
    reply += "Proxy-Authenticate: Basic realm=\"" + std::string(REALM) + "\"\r\n";
  return reply + "Content-Length: 0\r\nConnection: close\r\n\r\n";
}

// The value of a header in a request head (without its final line break); empty when absent.
std::string header_value(const std::string& head, std::string_view name) {
  // The leading line break ties the match to the start of a line, so "Authorization" is not found
  // inside "Proxy-Authorization". The match is case-sensitive.
  const std::string key = "\r\n" + std::string(name) + ": ";
  const std::size_t at = head.find(key);
  if (at == std::string::npos) return {};
  const std::size_t start = at + key.size();
  // For the last header find gives npos, and substr cuts the oversized count to what is left.
  return head.substr(start, head.find("\r\n", start) - start);
}

// The members of a Digest answer: name=value or name="value", apart by commas.
std::map<std::string, std::string> digest_fields(std::string_view text) {
  std::map<std::string, std::string> fields;
  // Each round takes one pair off the front. From nc=00000001, uri="a,b" come nc 00000001 and uri
  // a,b: a quoted value runs to the next quote, so its commas do not split it. A repeated name
  // keeps its last value; text without '=' ends the parse.
  while (!text.empty()) {
    const std::size_t start = text.find_first_not_of(" ,");
    if (start == std::string_view::npos) break;
    text.remove_prefix(start);
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) break;
    const std::string name(text.substr(0, equals));
    text.remove_prefix(equals + 1);
    std::size_t end;
    if (!text.empty() && text.front() == '"') {
      end = text.find('"', 1);
      fields[name] = std::string(text.substr(1, end == std::string_view::npos ? end : end - 1));
      if (end != std::string_view::npos) ++end;
    } else {
      end = text.find(',');
      fields[name] = std::string(text.substr(0, end));
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end);
  }
  return fields;
}

// RFC 7616 with MD5 and qop "auth", as for a CONNECT to `target`.
bool digest_answers(const std::string& authorization, const std::string& credentials,
                    const std::string& target) {
  if (authorization.rfind("Digest ", 0) != 0) return false;
  auto fields = digest_fields(std::string_view(authorization).substr(7));
  // The first colon splits, so a password may hold colons itself.
  const std::size_t colon = credentials.find(':');
  const std::string user = credentials.substr(0, colon);
  const std::string password = credentials.substr(colon + 1);
  // operator[] yields an empty string for a missing field, which is then compared like any wrong
  // value.
  if (fields["username"] != user || fields["realm"] != REALM || fields["nonce"] != NONCE ||
      fields["uri"] != target || fields["qop"] != "auth")
    return false;
  const std::string ha1 = md5_hex(user + ":" + std::string(REALM) + ":" + password);
  const std::string ha2 = md5_hex("CONNECT:" + target);
  return fields["response"] == md5_hex(ha1 + ":" + std::string(NONCE) + ":" + fields["nc"] + ":" +
                                       fields["cnonce"] + ":auth:" + ha2);
}

}  // namespace

// rules_ is filled before raw_ exists, so serve has its rules from the first request on.
TestProxy::TestProxy(ProxyRules rules)
    : rules_(std::move(rules)),
      raw_([this](RawConnection& c, const std::string& head) { serve(c, head); }) {}

std::string TestProxy::url(std::string_view user_info) const {
  std::string authority = "127.0.0.1:" + std::to_string(port());
  return "http://" + (user_info.empty() ? authority : std::string(user_info) + "@" + authority);
}

std::vector<std::string> TestProxy::connects() const {
  std::lock_guard lock(mutex_);
  return connects_;
}

void TestProxy::serve(RawConnection& client, const std::string& head) {
  // "CONNECT host:port HTTP/1.1"; anything else is not served here.
  const std::size_t space = head.find(' ');
  // Without any space, npos + 1 wraps to 0 and this search fails too, which leads to the 501.
  const std::size_t second = head.find(' ', space + 1);
  if (head.compare(0, space, "CONNECT") != 0 || second == std::string::npos) {
    client.send(status_reply(501));
    return;
  }
  const std::string target = head.substr(space + 1, second - space - 1);
  {
    std::lock_guard lock(mutex_);
    connects_.push_back(target);
  }
  if (rules_.refuse_with != 0) {
    // No scheme is passed, so a 407 set through refuse_with carries the Basic challenge whatever
    // rules_.scheme says.
    client.send(status_reply(rules_.refuse_with));
    return;
  }
  if (!rules_.credentials.empty()) {
    const std::string authorization = header_value(head, "Proxy-Authorization");
    // An NTLM or Negotiate login takes several rounds on one connection, which this proxy
    // never keeps open: it is refused whatever the client sends.
    const bool answered =
        rules_.scheme == "Digest"  ? digest_answers(authorization, rules_.credentials, target)
        : rules_.scheme == "Basic" ? authorization == "Basic " + base64(rules_.credentials)
                                   : false;
    if (!answered) {
      client.send(status_reply(407, rules_.scheme));
      return;
    }
  }
  // "lumikon.test:8443" splits into the name, which is only compared, and port 8443, which is
  // dialled on loopback.
  const std::size_t colon = target.rfind(':');
  if (target.substr(0, colon) != PROXY_ONLY_HOST) {
    client.send(status_reply(502));  // as a proxy that cannot resolve the name
    return;
  }
  const SocketHandle upstream = connect_loopback(std::atoi(target.c_str() + colon + 1));
  if (upstream == NO_SOCKET) {
    client.send(status_reply(502));
    return;
  }
  // The handle is closed here only when the 200 cannot be sent; otherwise it is passed on to
  // tunnel.
  if (client.send("HTTP/1.1 200 Connection established\r\n\r\n"))
    client.tunnel(upstream);
  else
    close_socket(upstream);
}

}  // namespace lumikon::test
