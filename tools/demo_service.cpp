/*
 * Runs an HTTP or HTTPS server that trades an access code for a download URL, streams the file and
 * checks the client's report on it. An activation creates a session under a random token and maps
 * a separate ticket to it; the download finds that session by the ticket, the completion by the
 * token. Handlers run on the server's threads and share one State, whose session tables, digest
 * cache and completion list sit behind one mutex. Hashing and streaming happen outside that lock.
 * start() registers the routes, binds and then waits for the loop to run; stop() joins the thread
 * before it destroys the server.
 */
#include "demo_service.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <deque>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <nlohmann/json.hpp>

#if !defined(_WIN32)
#include <csignal>
#endif

namespace lumikon::demo {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// The most that one call of the download's content provider reads and sends, so it is also the
// step of the throttling: a smaller value paces more evenly but costs more reads and sleeps.
constexpr std::size_t CHUNK_BYTES = 64 * 1024;
// Activation and completion bodies are a few dozen bytes.
constexpr std::size_t MAX_REQUEST_BYTES = 64 * 1024;
// A long-running demo forgets its oldest sessions rather than growing without end.
constexpr std::size_t MAX_SESSIONS = 4096;

// The downloader shows these to the user as they stand.
constexpr const char* BAD_REQUEST = "Некорректный запрос к сервису загрузки";
constexpr const char* UNKNOWN_PLATFORM = "Неизвестная версия программы";
constexpr const char* UNKNOWN_CODE = "Код доступа не найден. Проверьте код и попробуйте ещё раз";
constexpr const char* WINDOWS_CODE = "Этот код доступа выдан для версии ЛУМИКОНА для Windows";
constexpr const char* MAC_CODE = "Этот код доступа выдан для версии ЛУМИКОНА для Mac";
constexpr const char* FILE_UNAVAILABLE = "Файл программы временно недоступен. Попробуйте позже";
// Answers a missing or malformed Authorization header as well as a token that was never issued or
// whose session has been evicted.
constexpr const char* UNKNOWN_SESSION = "Сеанс загрузки не найден. Введите код ещё раз";
constexpr const char* REPORT_MISMATCH =
    "Размер или контрольная сумма не совпадают с выданным файлом";
constexpr const char* NOT_FOUND = "Не найдено";
constexpr const char* SERVICE_FAILURE = "Внутренняя ошибка сервиса загрузки";

// u8string() yields std::string in C++17 and std::u8string in C++20; copying by iterators compiles
// with both. The JSON bodies need UTF-8, since dump() throws on invalid sequences.
std::string utf8(const fs::path& path) {
  const auto text = path.u8string();
  return {text.begin(), text.end()};
}

// Writes the high half of each byte first, so 0xAF becomes "af". The lower case matters: the
// download route matches [0-9a-f], and complete() lowers the reported digest before comparing it
// with this output.
std::string to_hex(const unsigned char* data, std::size_t size) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    hex += DIGITS[data[i] >> 4];
    hex += DIGITS[data[i] & 0xF];
  }
  return hex;
}

// Tokens and tickets come from OpenSSL's CSPRNG: whoever can guess one can report or fetch.
std::string random_hex(std::size_t bytes) {
  std::vector<unsigned char> buffer(bytes);
  // RAND_bytes returns 1 on success alone. Throwing on anything else turns the activation into a
  // 500 instead of handing out a token made of the buffer's initial zeros.
  if (RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) != 1)
    throw std::runtime_error("the random number generator failed");
  return to_hex(buffer.data(), buffer.size());
}

// Keeps the unreserved characters of URLs and escapes each other byte, so a space becomes %20 and
// the two UTF-8 bytes D0 9B become %D0%9B. The input must already be UTF-8.
std::string percent_encode(std::string_view text) {
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    // Plain char may be signed; without the cast a byte above 0x7F could be negative and index
    // outside DIGITS.
    const auto byte = static_cast<unsigned char>(ch);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
        (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~') {
      out += ch;
    } else {
      out += '%';
      out += DIGITS[byte >> 4];
      out += DIGITS[byte & 0xF];
    }
  }
  return out;
}

// Touches A to Z alone and ignores the locale, which is enough for hex digits.
std::string ascii_lower(std::string text) {
  for (auto& ch : text) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return text;
}

// The two platforms take the arguments in opposite order, but both fill the caller's struct and
// not a static one shared between threads. The text is 20 characters for a four-digit year, so it
// fits the buffer with its terminator.
std::string utc_timestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
#if defined(_WIN32)
  gmtime_s(&parts, &now);
#else
  gmtime_r(&now, &parts);
#endif
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// ordered_json keeps the keys in the order they were inserted, so the bodies look the same from
// run to run.
void send_json(httplib::Response& res, int status, const ordered_json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json; charset=utf-8");
}

// Gives every refusal the same shape, {"detail": "..."}. Handlers return its void result to answer
// and leave in one statement.
void send_detail(httplib::Response& res, int status, const char* detail) {
  send_json(res, status, ordered_json{{"detail", detail}});
}

// A snapshot of a file at the time it was hashed. Size and modification time decide whether a
// cached digest still holds; each session keeps its own copy, so a later change of the file does
// not alter what complete() compares with.
struct FileFacts {
  std::uint64_t size = 0;
  std::string sha256;
  fs::file_time_type modified;
};

// Lets unique_ptr free the digest context on the throwing paths of inspect_file() too.
struct EvpMdCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Streams the file once through SHA-256; memory stays at one buffer whatever its size.
FileFacts inspect_file(const fs::path& path) {
  FileFacts facts;
  // Taken before the hashing: if the file is written meanwhile, the stored time is older than the
  // file's new one, and the next facts_of() hashes again.
  facts.modified = fs::last_write_time(path);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  std::unique_ptr<EVP_MD_CTX, EvpMdCtxDeleter> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 is unavailable");
  std::vector<char> buffer(1 << 20);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last read usually comes up short and sets the fail bit although it delivered data, so
    // the count decides, not the stream state. A file of 1,500,000 bytes arrives as 1,048,576 and
    // then 451,424 bytes.
    const auto got = in.gcount();
    if (got <= 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(got));
    facts.size += static_cast<std::uint64_t>(got);
  }
  // Reaching the end sets the eof and fail bits but not the bad bit, so this singles out a real
  // read error that would otherwise pass as a shorter file.
  if (in.bad()) throw std::runtime_error("cannot read " + path.string());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &digest_size);
  facts.sha256 = to_hex(digest, digest_size);
  return facts;
}

// Addresses that mean "every interface" when listening. A client cannot use them as a destination,
// so base_url() and download_base() put something else into the URL.
bool is_wildcard(const std::string& host) {
  return host.empty() || host == "0.0.0.0" || host == "::";
}

// A colon in the host marks an IPv6 literal, which a URL needs in brackets to tell it from the
// port: "::1" becomes "[::1]".
std::string host_for_url(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// A Host header only ever names a host and a port; anything else is not echoed into a URL.
bool is_plain_host_header(std::string_view host) {
  // The test for empty is needed because all_of is true for an empty range, which would give a URL
  // without a host.
  return !host.empty() && std::all_of(host.begin(), host.end(), [](char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
           ch == '.' || ch == '-' || ch == ':' || ch == '[' || ch == ']';
  });
}

// What an activation promised to the client. The ticket is stored here as well so that evicting a
// session can also remove its entry in the ticket table.
struct Session {
  std::string code;
  fs::path file;
  FileFacts facts;
  std::string ticket;
};

// One download in flight: the open file and the pacing of what has been sent.
struct Transfer {
  std::ifstream in;
  std::vector<char> buffer = std::vector<char>(CHUNK_BYTES);
  // Set anew for each request, so a resumed download starts its own pacing.
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  // Counts the bytes of this connection, not the position in the file; a resume far into the file
  // does not have to wait for the bytes that went out before.
  std::uint64_t sent = 0;
};

}  // namespace

// Everything the handlers share. The options, tls, server and port are settled before the loop
// starts and are read without the lock; the mutex guards the tables, the outage fields and the
// completions. The noted flag is atomic because the content provider touches it outside the lock.
struct DemoService::State {
  DemoServiceOptions options;
  bool tls = false;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int port = 0;

  mutable std::mutex mutex;
  std::unordered_map<std::string, Session> sessions;       // by session token
  // Changes together with sessions under one lock, so a ticket found here has its session and the
  // at() in download() finds it.
  std::unordered_map<std::string, std::string> tickets;    // download ticket -> session token
  std::deque<std::string> session_order;                   // tokens, oldest first
  std::unordered_map<std::string, FileFacts> facts_cache;  // by path
  std::unordered_set<std::string> dropped_tickets;         // whose first connection was dropped
  bool outage_begun = false;       // the one outage of this run has begun (at its drop)
  std::atomic<bool> noted{false};  // note_at_byte has been passed and logged
  std::chrono::steady_clock::time_point outage_until{};
  std::vector<Completion> completions;

  // Handlers call this from several threads, so the callback must cope with concurrent calls.
  // record() calls it with the mutex held, so the callback must not call completions(), which
  // takes the same mutex.
  void log(const std::string& line) const {
    if (options.log) options.log(line);
  }

  // Meaningful once start() has set the port. A wildcard address is shown as loopback, which
  // reaches the service from the same machine.
  std::string base_url() const {
    const std::string host = is_wildcard(options.host) ? "127.0.0.1" : options.host;
    return std::string(tls ? "https" : "http") + "://" + host_for_url(host) + ":" +
           std::to_string(port);
  }

  std::string download_base(const httplib::Request& req) const {
    if (!options.public_url.empty()) {
      // activate() appends "/download/...", so trailing slashes are trimmed to avoid a double one.
      std::string base = options.public_url;
      while (!base.empty() && base.back() == '/') base.pop_back();
      return base;
    }
    // Listening on every interface, the address the client used is the one that reaches us.
    if (is_wildcard(options.host)) {
      // The header already carries the port the client used, so none is added. A missing or odd
      // header falls through to base_url().
      const auto host = req.get_header_value("Host");
      if (is_plain_host_header(host)) return std::string(tls ? "https" : "http") + "://" + host;
    }
    return base_url();
  }

  // Hashing a large file takes a while; the digest is reused while the file is unchanged.
  FileFacts facts_of(const fs::path& file) {
    const auto key = utf8(file);
    // Both calls throw when the file is missing, even if its digest is cached, so activate()
    // answers 503 instead of promising a file that has gone.
    const auto modified = fs::last_write_time(file);
    const auto size = fs::file_size(file);
    {
      // The lock covers the lookup and, further down, the store, but not the hashing between them;
      // other requests go on while a large file is read. Two activations at once may both hash the
      // same file, and the later store wins.
      const std::lock_guard lock(mutex);
      const auto it = facts_cache.find(key);
      if (it != facts_cache.end() && it->second.modified == modified && it->second.size == size)
        return it->second;
    }
    FileFacts facts = inspect_file(file);
    const std::lock_guard lock(mutex);
    facts_cache[key] = facts;
    return facts;
  }

  // Checks the request first (400), then the code (404), the platform (409) and the file (503). A
  // session is created only after all of these pass, so a refused activation leaves no session
  // behind.
  void activate(const httplib::Request& req, httplib::Response& res) {
    // With exceptions off, broken JSON comes back as a discarded value and gets a 400; thrown, it
    // would end as a 500 in the wrapper that start() puts around the handlers.
    const auto body = ordered_json::parse(req.body, nullptr, /*allow_exceptions=*/false);
    if (body.is_discarded() || !body.is_object()) return send_detail(res, 400, BAD_REQUEST);
    const auto code = body.find("code");
    const auto platform = body.find("platform");
    if (code == body.end() || !code->is_string() || platform == body.end() ||
        !platform->is_string())
      return send_detail(res, 400, BAD_REQUEST);
    // These refer into body and stay valid because body lives to the end of the handler.
    const auto& code_text = code->get_ref<const std::string&>();
    const auto& platform_text = platform->get_ref<const std::string&>();
    if (platform_text != "windows" && platform_text != "mac")
      return send_detail(res, 400, UNKNOWN_PLATFORM);

    const auto entry = options.codes.find(code_text);
    if (entry == options.codes.end()) {
      log("activation refused: unknown code");
      return send_detail(res, 404, UNKNOWN_CODE);
    }
    if (entry->second.platform != platform_text) {
      log("activation refused: code " + code_text + " is for " + entry->second.platform);
      // The message names the platform that the code is for, not the one that was asked.
      return send_detail(res, 409, entry->second.platform == "windows" ? WINDOWS_CODE : MAC_CODE);
    }

    // The entry must be a relative path: operator/ lets an absolute one replace files_dir
    // altogether.
    const fs::path file = options.files_dir / entry->second.file;
    FileFacts facts;
    try {
      facts = facts_of(file);
    } catch (const std::exception& e) {
      log(std::string("file unavailable: ") + e.what());
      return send_detail(res, 503, FILE_UNAVAILABLE);
    }

    const std::string token = random_hex(32);
    // 16 bytes make 32 hex digits, the exact length the download route demands; change both
    // together.
    const std::string ticket = random_hex(16);
    const std::string name = utf8(file.filename());
    // The name is there for the client's benefit; download() looks at the ticket and takes the
    // file from the session.
    const std::string url = download_base(req) + "/download/" + ticket + "/" + percent_encode(name);
    {
      const std::lock_guard lock(mutex);
      sessions.emplace(token, Session{code_text, file, facts, ticket});
      tickets.emplace(ticket, token);
      session_order.push_back(token);
      // The 4097th activation evicts the oldest session, after which its token gets a 401 and its
      // ticket a 404. A transfer already running goes on, since it holds its own open file.
      while (session_order.size() > MAX_SESSIONS) {
        const auto oldest = sessions.find(session_order.front());
        if (oldest != sessions.end()) {
          tickets.erase(oldest->second.ticket);
          sessions.erase(oldest);
        }
        session_order.pop_front();
      }
    }
    send_json(res, 200,
              ordered_json{{"download_url", url},
                           {"file_name", name},
                           {"file_size", facts.size},
                           {"sha256", facts.sha256},
                           {"session_token", token}});
    log("activated: code " + code_text + " -> " + name + ", " + std::to_string(facts.size) +
        " bytes");
  }

  // Copies what it needs from the session under the lock, then opens the file and hands httplib a
  // provider. The provider runs after this method has returned, so it owns the transfer through a
  // shared_ptr and captures the settings by value.
  void download(const httplib::Request& req, httplib::Response& res) {
    fs::path file;
    std::string etag;
    bool drop = false;
    bool away = false;  // the line is down: the body never comes
    {
      const std::lock_guard lock(mutex);
      const auto ticket = tickets.find(req.matches[1].str());
      if (ticket == tickets.end()) return send_detail(res, 404, NOT_FOUND);
      const Session& session = sessions.at(ticket->second);
      file = session.file;
      // The double quotes are part of an entity tag's syntax.
      etag = "\"" + session.facts.sha256 + "\"";
      if (options.outage.count() == 0) {
        // insert().second is true the first time a ticket is seen, so its first connection drops
        // and a resumed one goes through.
        drop = options.drop_after_bytes != 0 && dropped_tickets.insert(ticket->first).second;
      } else {
        away = std::chrono::steady_clock::now() < outage_until;
        // Must be read before the flag is set on the next line: the first download of the run
        // takes the drop, and later ones find the flag set whatever their ticket.
        drop = options.drop_after_bytes != 0 && !outage_begun;
        outage_begun = true;
      }
    }
    // The current length is what goes out: a file replaced since the activation shows up
    // at the client as a length or digest mismatch, as it would with a real service.
    auto transfer = std::make_shared<Transfer>();
    transfer->in.open(file, std::ios::binary);
    std::error_code ec;
    // The error_code overload does not throw, so a file that has vanished gives the 503 below and
    // not a 500.
    const auto size = fs::file_size(file, ec);
    if (!transfer->in || ec) return send_detail(res, 503, FILE_UNAVAILABLE);

    // Which part was asked for shows whether a client continued a file or started it again.
    const std::string range = req.get_header_value("Range");
    log("download requested: " + utf8(file.filename()) +
        (range.empty() ? std::string(" (the whole file)") : " (" + range + ")"));
    // A strong validator, so that a resumed request can prove it continues the same file.
    res.set_header("ETag", etag);
    // The filename* form carries percent-encoded UTF-8, so names outside ASCII survive in the
    // header.
    res.set_header("Content-Disposition",
                   "attachment; filename*=UTF-8''" + percent_encode(utf8(file.filename())));
    const auto rate = options.rate_bytes_per_second;
    const std::uint64_t drop_at = drop ? options.drop_after_bytes : 0;
    if (drop) log("download: the connection will drop after " + std::to_string(drop_at) + " bytes");
    if (away) log("download: the line is down, the connection drops");
    // Nonzero just for the connection that takes the drop, so no other one can begin an outage.
    const std::chrono::seconds outage = drop ? options.outage : std::chrono::seconds(0);
    res.set_content_provider(
        static_cast<std::size_t>(size), "application/octet-stream",
        [this, transfer, rate, drop_at, away, outage](std::size_t offset, std::size_t length,
                                                      httplib::DataSink& sink) {
          if (away) return false;
          // Compares positions in the file, not bytes sent. With a drop at 100,000 the first chunk
          // is 65,536 bytes, the second is cut to 34,464, and the third call ends the connection
          // here. A file no longer than that finishes without a drop.
          if (drop_at != 0 && offset >= drop_at) {  // the connection drops here
            if (outage.count() > 0) begin_outage(outage);
            return false;
          }
          auto& in = transfer->in;
          // A read that hit the end leaves the fail bit set, and seekg does nothing on a failed
          // stream.
          in.clear();
          in.seekg(static_cast<std::streamoff>(offset));
          auto want = std::min(length, transfer->buffer.size());
          // Shortens the chunk so that it ends exactly at the drop point. The subtraction cannot
          // wrap, because offsets at or past drop_at have returned above.
          if (drop_at != 0)
            want = std::min<std::size_t>(want, static_cast<std::size_t>(drop_at - offset));
          in.read(transfer->buffer.data(), static_cast<std::streamsize>(want));
          const auto got = in.gcount();
          // A file that shrank mid-transfer ends the connection short, never padded.
          if (got <= 0) return false;
          if (!sink.write(transfer->buffer.data(), static_cast<std::size_t>(got))) return false;
          const std::uint64_t note_at = options.note_at_byte;
          // True for the chunk that crosses the mark: with a mark at 100,000, the one from 65,536
          // to 131,072. The exchange comes last, so the flag is spent on a real crossing and
          // parallel downloads log one line between them.
          if (note_at != 0 && offset < note_at &&
              offset + static_cast<std::uint64_t>(got) >= note_at && !noted.exchange(true))
            log("sent: the file up to byte " + std::to_string(note_at));
          if (rate != 0) {
            // The sleep aims at the time when all bytes so far are due, counted from the start, so
            // delays do not add up. At 32,768 bytes per second the first 65,536 bytes are due
            // after 2 s and the next after 4 s; a time already past does not wait.
            transfer->sent += static_cast<std::uint64_t>(got);
            const std::chrono::duration<double> due(static_cast<double>(transfer->sent) /
                                                    static_cast<double>(rate));
            std::this_thread::sleep_until(
                transfer->started +
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(due));
          }
          return true;
        });
  }

  // Takes the mutex itself, so it must be called without it. The provider does so, as download()
  // released its lock before returning.
  void begin_outage(std::chrono::seconds outage) {
    {
      const std::lock_guard lock(mutex);
      outage_until = std::chrono::steady_clock::now() + outage;
    }
    log("outage: every download connection drops for the next " + std::to_string(outage.count()) +
        " s");
  }

  // Settles the token first, so an unknown one gets a 401 whatever the body holds. The session
  // stays after a success: the same report may come again and is recorded again.
  void complete(const httplib::Request& req, httplib::Response& res) {
    constexpr std::string_view BEARER = "Bearer ";
    const auto authorization = req.get_header_value("Authorization");
    Session session;
    bool known = false;
    // rfind with position 0 tries just the start of the string, which makes it a prefix test.
    if (authorization.rfind(BEARER, 0) == 0) {
      const std::lock_guard lock(mutex);
      const auto it = sessions.find(authorization.substr(BEARER.size()));
      if (it != sessions.end()) {
        // A copy, because another activation may evict the session as soon as the lock is
        // released.
        session = it->second;
        known = true;
      }
    }
    if (!known) {
      log("completion refused: no token that this service issued");
      res.set_header("WWW-Authenticate", "Bearer");
      return send_detail(res, 401, UNKNOWN_SESSION);
    }

    const auto body = ordered_json::parse(req.body, nullptr, /*allow_exceptions=*/false);
    if (body.is_discarded() || !body.is_object()) return send_detail(res, 400, BAD_REQUEST);
    const auto size = body.find("file_size");
    const auto sha256 = body.find("sha256");
    if (size == body.end() || !size->is_number_integer() || sha256 == body.end() ||
        !sha256->is_string())
      return send_detail(res, 400, BAD_REQUEST);

    // The parser stores non-negative integers as unsigned. A negative size passes the form check
    // above but counts as a mismatch here instead of wrapping to a huge number.
    const bool size_matches =
        size->is_number_unsigned() && size->get<std::uint64_t>() == session.facts.size;
    const bool digest_matches = ascii_lower(sha256->get<std::string>()) == session.facts.sha256;
    if (!size_matches || !digest_matches) {
      log("completion refused: size or SHA-256 differs from " + utf8(session.file.filename()));
      return send_detail(res, 422, REPORT_MISMATCH);
    }
    // Recorded before the answer is set, so a client that has its "ok" can rely on completions()
    // containing the report.
    record(Completion{session.code, utf8(session.file.filename()), session.facts.size,
                      session.facts.sha256});
    send_json(res, 200, ordered_json{{"status", "ok"}});
  }

  void record(const Completion& completion) {
    // Held across the file write too, so lines from two requests cannot mix in the completions
    // file.
    const std::lock_guard lock(mutex);
    completions.push_back(completion);
    if (!options.completions_file.empty()) {
      std::ofstream out(options.completions_file, std::ios::binary | std::ios::app);
      out << ordered_json{{"time", utc_timestamp()},
                          {"code", completion.code},
                          {"file_name", completion.file_name},
                          {"file_size", completion.file_size},
                          {"sha256", completion.sha256}}
                 .dump()
          << '\n';
    }
    log("completed: code " + completion.code + ", " + completion.file_name + ", " +
        std::to_string(completion.file_size) + " bytes, sha256 " + completion.sha256);
  }
};

// Stores the options and nothing more; no port is bound until start().
DemoService::DemoService(DemoServiceOptions options) : state_(std::make_unique<State>()) {
  state_->options = std::move(options);
}

// The serving thread refers to State, so it has to end before state_ is destroyed.
DemoService::~DemoService() { stop(); }

// Routes and hooks are set before the port is bound, and the port is bound before the thread
// starts. Each failure after the server is created resets it, so stop() then has nothing to do.
void DemoService::start() {
  auto& s = *state_;
  if (s.server) throw std::runtime_error("the service is already running");
#if !defined(_WIN32)
  // A client that hangs up mid-download must cost one connection, not the whole process.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  const bool has_cert = !s.options.cert_file.empty();
  const bool has_key = !s.options.key_file.empty();
  if (has_cert != has_key) throw std::runtime_error("HTTPS needs both a certificate and a key");
  if (has_cert) {
    s.server = std::make_unique<httplib::SSLServer>(s.options.cert_file.string().c_str(),
                                                    s.options.key_file.string().c_str());
    s.tls = true;
  } else {
    s.server = std::make_unique<httplib::Server>();
  }
  if (!s.server->is_valid()) {
    s.server.reset();
    throw std::runtime_error("cannot load the certificate or the key");
  }

  // Wraps a member handler so that an exception becomes a 500 in the usual shape; its text goes to
  // the log, not to the client. The reference to s holds because State outlives the server.
  auto guarded = [&s](void (State::*handler)(const httplib::Request&, httplib::Response&)) {
    return [&s, handler](const httplib::Request& req, httplib::Response& res) {
      try {
        (s.*handler)(req, res);
      } catch (const std::exception& e) {
        s.log(std::string("request failed: ") + e.what());
        send_detail(res, 500, SERVICE_FAILURE);
      }
    };
  };
  s.server->Post("/api/activate", guarded(&State::activate));
  s.server->Post("/api/complete", guarded(&State::complete));
  // Group 1 is the ticket that download() reads as matches[1]; the name after it may be absent.
  s.server->Get(R"(/download/([0-9a-f]{32})(/[^/]*)?)", guarded(&State::download));
  // Runs for handlers' refusals too, so a body already present is left alone. It fills in the
  // errors httplib raises itself, such as an unknown path.
  s.server->set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty()) send_detail(res, res.status, res.status == 404 ? NOT_FOUND : BAD_REQUEST);
  });
  s.server->set_payload_max_length(MAX_REQUEST_BYTES);
  // Every request heard, so a test can tell that nothing arrived over a connection the client
  // refused. A download's path is its session's key: only where it starts.
  s.server->set_logger([&s](const httplib::Request& req, const httplib::Response& res) {
    const bool download = req.path.rfind("/download/", 0) == 0;
    s.log("request: " + req.method + " " + (download ? std::string("/download/...") : req.path) +
          ", " + std::to_string(req.body.size()) + " bytes -> " + std::to_string(res.status));
  });
#if !defined(_WIN32)
  // httplib's default SO_REUSEPORT would let a second service share a busy port unnoticed.
  s.server->set_socket_options([](auto sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
#endif

  if (s.options.port == 0) {
    s.port = s.server->bind_to_any_port(s.options.host);
  } else if (s.server->bind_to_port(s.options.host, s.options.port)) {
    s.port = s.options.port;
  } else {
    s.port = -1;
  }
  // Both ways of binding report failure through a port that is not positive.
  if (s.port <= 0) {
    s.server.reset();
    throw std::runtime_error("cannot listen on " + s.options.host + " port " +
                             std::to_string(s.options.port));
  }
  // Tells the wait below that listening has ended; without it, a loop that fails at once would
  // leave start() waiting forever. It is shared because the thread and start() both use it.
  auto finished = std::make_shared<std::atomic<bool>>(false);
  s.thread = std::thread([&s, finished] {
    s.server->listen_after_bind();
    *finished = true;
  });
  // stop() before the loop has started would be lost, so start() returns once it runs.
  while (!s.server->is_running() && !*finished)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!s.server->is_running()) {
    s.thread.join();
    s.server.reset();
    throw std::runtime_error("the service stopped as soon as it started");
  }
}

// The order matters: the thread uses the server until its loop returns, so it is joined before the
// reset. A second call finds no server and returns. Completions stay readable afterwards.
void DemoService::stop() {
  auto& s = *state_;
  if (!s.server) return;
  s.server->stop();
  if (s.thread.joinable()) s.thread.join();
  s.server.reset();
}

int DemoService::port() const { return state_->port; }

std::string DemoService::base_url() const { return state_->base_url(); }

// Returns a copy made under the lock, so the caller can read it while handlers go on adding.
std::vector<Completion> DemoService::completions() const {
  const std::lock_guard lock(state_->mutex);
  return state_->completions;
}

}  // namespace lumikon::demo
