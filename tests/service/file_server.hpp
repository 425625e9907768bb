#pragma once

// A file server on a raw socket for the tests of resumption and of partial files kept across
// runs: each connection is answered as the next Answer says.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "raw_service.hpp"

namespace lumikon::test {

// What the file server does on one connection.
struct Answer {
  std::optional<std::size_t> cut_after = {};  // body bytes sent before the connection drops
  std::chrono::milliseconds stall_at_cut{0};  // instead of dropping, fall silent this long
  bool honour_range = true;
  bool ignore_if_range = false;  // a cache that sends the range of whatever it holds
  std::string body = {};         // empty: the test's body
  std::string etag = {};         // empty: none
  std::string last_modified = {};
  std::string date = {};
  std::string content_range = {};     // replaces the right one
  int status = 0;                     // replaces the status of a ranged answer
  bool chunked = false;               // the body as one chunk, then the last chunk
  std::size_t extra = 0;              // bytes sent past the end of the body, counted as body
  std::string content_encoding = {};  // sent as the answer's Content-Encoding
  // Turns the bytes to send (the range, when one) into those sent, as an encoder would.
  std::function<std::string(const std::string&)> encode = {};
  // Passes on the download's clock (set_clock) while the body is sent, before its first byte:
  // the download sees that time once it holds any byte of it.
  std::chrono::milliseconds takes{0};
  // Called on the server's thread once the bytes before the cut are sent, before the stall or
  // the drop: the client's state as a window closed right then would leave it.
  std::function<void()> at_cut = {};
  int refuse_with = 0;           // answers this status with a short body instead of the file
  std::string retry_after = {};  // sent with the refusal
};

// A file server on a raw socket that answers each connection as the next Answer says (the
// last one repeats), honouring "Range: bytes=N-" when If-Range is absent or matches, and
// answering 416 to a range that starts at the end or beyond.
class FileServer {
 public:
  FileServer(std::string body, std::vector<Answer> answers)
      : body_(std::move(body)),
        answers_(std::move(answers)),
        raw_([this](RawConnection& c, const std::string& head) { serve(c, head); }) {}
  // While `away` says so, a connection is closed before a word is said, as by a service that
  // is gone; such connections use up no Answer.
  void set_away(std::function<bool()> away) {
    std::lock_guard lock(mutex_);
    away_ = std::move(away);
  }
  // The clock on which an Answer's `takes` passes: the one the download reads.
  void set_clock(std::function<void(std::chrono::milliseconds)> pass) {
    std::lock_guard lock(mutex_);
    pass_ = std::move(pass);
  }
  std::string url() const { return raw_.url("/files/Setup.zip"); }
  std::vector<std::string> heads() const { return raw_.request_heads(); }

 private:
  // As a gateway whose backend is away, or a server that has no such file, answers.
  static void refuse(RawConnection& c, const Answer& a) {
    const char* reason = a.refuse_with == 502   ? "Bad Gateway"
                         : a.refuse_with == 503 ? "Service Unavailable"
                         : a.refuse_with == 504 ? "Gateway Time-out"
                         : a.refuse_with == 404 ? "Not Found"
                                                : "Refused";
    const std::string says = "<html><body>try again later</body></html>";
    std::string response = "HTTP/1.1 " + std::to_string(a.refuse_with) + " " + reason + "\r\n";
    if (!a.retry_after.empty()) response += "Retry-After: " + a.retry_after + "\r\n";
    if (!a.date.empty()) response += "Date: " + a.date + "\r\n";
    response += "Content-Type: text/html\r\nContent-Length: " + std::to_string(says.size()) +
                "\r\nConnection: close\r\n\r\n" + says;
    c.send(response);
  }

  void serve(RawConnection& c, const std::string& head) {
    Answer a;
    std::function<void(std::chrono::milliseconds)> pass;
    {
      std::lock_guard lock(mutex_);
      if (away_ && away_()) return;
      a = answers_[std::min(served_++, answers_.size() - 1)];
      pass = pass_;
    }
    if (a.refuse_with != 0) {
      refuse(c, a);
      return;
    }
    const std::string& body = a.body.empty() ? body_ : a.body;
    const std::string range = request_header(head, "Range");
    const std::string if_range = request_header(head, "If-Range");
    const std::string validator = !a.etag.empty() ? a.etag : a.last_modified;
    std::size_t from = 0;
    if (a.honour_range && range.rfind("bytes=", 0) == 0 &&
        (if_range.empty() || if_range == validator || a.ignore_if_range))
      from = std::strtoull(range.c_str() + 6, nullptr, 10);
    if (from > 0 && from >= body.size()) {
      c.send("HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
             std::to_string(body.size()) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    }
    std::string response;
    if (from > 0) {
      const std::string content_range = a.content_range.empty()
                                            ? "bytes " + std::to_string(from) + "-" +
                                                  std::to_string(body.size() - 1) + "/" +
                                                  std::to_string(body.size())
                                            : a.content_range;
      const int status = a.status ? a.status : 206;
      response = "HTTP/1.1 " + std::to_string(status) +
                 " Partial\r\nContent-Range: " + content_range + "\r\n";
    } else {
      response = "HTTP/1.1 200 OK\r\n";
    }
    if (!a.etag.empty()) response += "ETag: " + a.etag + "\r\n";
    if (!a.last_modified.empty()) response += "Last-Modified: " + a.last_modified + "\r\n";
    if (!a.date.empty()) response += "Date: " + a.date + "\r\n";
    if (!a.content_encoding.empty()) response += "Content-Encoding: " + a.content_encoding + "\r\n";
    std::string rest = body.substr(from) + std::string(a.extra, 'x');
    if (a.encode) rest = a.encode(rest);
    if (a.chunked) {
      char size[32];
      std::snprintf(size, sizeof size, "%zx", rest.size());
      response +=
          "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n" + std::string(size) + "\r\n";
    } else {
      response +=
          "Content-Length: " + std::to_string(rest.size()) + "\r\nConnection: close\r\n\r\n";
    }
    if (!c.send(response)) return;
    if (a.takes.count() > 0) {
      if (pass)
        pass(a.takes);
      else
        ADD_FAILURE() << "an answer takes time, but no clock was given";
    }
    if (a.cut_after) {
      if (!c.send(std::string_view(rest).substr(0, *a.cut_after))) return;
      if (a.at_cut) a.at_cut();
      if (a.stall_at_cut.count() > 0) c.pause(a.stall_at_cut);
      return;  // the connection closes with the body unfinished
    }
    if (c.send(rest) && a.chunked) c.send("\r\n0\r\n\r\n");
  }

  std::string body_;
  std::vector<Answer> answers_;
  std::mutex mutex_;
  std::size_t served_ = 0;
  std::function<bool()> away_;
  std::function<void(std::chrono::milliseconds)> pass_;
  RawService raw_;
};

}  // namespace lumikon::test
