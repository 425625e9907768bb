// The support log: what it keeps of each download, how it stays small, and that it never
// stands in a download's way.
#include "service/support_log/support_log.hpp"
#include "service/support_log/support_log_file.hpp"

#include <atomic>
#include <future>
#include <memory>
#include <numeric>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "common/unique_handle.hpp"
#include "config/utf8.hpp"
#include "raw_service.hpp"
#include "service/files/partial/kept_partials.hpp"
#include "service/messages.hpp"
#include "service/workers.hpp"
#include "support.hpp"

namespace lumikon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Reply;
using test::Sandbox;
using test::TestService;

// The log's lines without their time stamps, which must each be there and well formed.
std::vector<std::string> events_in(const fs::path& log) {
  // Group 1 is the UTC stamp, group 2 the text that callers compare. The pattern is compiled once,
  // on the first call, because it is static.
  static const std::regex line(R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ) (.*))");
  std::vector<std::string> out;
  std::istringstream in(test::read_file(log));
  for (std::string text; std::getline(in, text);) {
    std::smatch m;
    // regex_match must cover the whole line, so junk before the stamp fails as well. ADD_FAILURE
    // marks the test failed but lets it go on. The bad line is left out of the result, and a
    // missing log gives an empty list, because read_file then returns "".
    if (!std::regex_match(text, m, line)) {
      ADD_FAILURE() << "not a log line: " << text;
      continue;
    }
    out.push_back(m[2]);
  }
  return out;
}

TEST(SupportLog, OneLineWithTheUtcTime) {
  struct Case {
    std::chrono::system_clock::duration since_epoch;
    const char* text;
    const char* line;
  };
  using std::chrono::seconds;
  // The 999 ms check that the fraction is dropped, not rounded: the line still says :28. Each
  // control character becomes one space and runs are not merged, so "\r\t" leaves two spaces and
  // the closing bell leaves one before the newline.
  const Case cases[] = {
      {seconds(0), "start", "1970-01-01T00:00:00Z start\n"},
      {seconds(1797347548) + 999ms, "x", "2026-12-15T15:12:28Z x\n"},
      {seconds(951782400), "leap day", "2000-02-29T00:00:00Z leap day\n"},
      {seconds(1), "two\nlines\r\tand a bell\a", "1970-01-01T00:00:01Z two lines  and a bell \n"},
      {seconds(1), "Ошибка: 😀", "1970-01-01T00:00:01Z Ошибка: 😀\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(support_log_line(std::chrono::system_clock::time_point(c.since_epoch), c.text),
              c.line);
}

TEST(SupportLog, EveryHiddenCharacterBecomesASpaceAndTheLineStaysText) {
  struct Case {
    const char* what;
    std::string text;
    std::string logged;
  };
  const std::string cyrillic(3000, 'x');
  // Only the hidden character itself is replaced: after ESC the harmless rest, "[31m", stays
  // readable. Bytes that are not UTF-8 become U+FFFD one by one, so the encoded surrogate ED A0 80
  // gives three of them, while the "(" after the lone lead byte C3 survives. The joiners are kept
  // because emoji sequences and Persian spelling depend on them.
  const Case cases[] = {
      {"C0 and DEL", "a\x1B[31mb\x7F", "a [31mb "},
      {"C1: the one-character terminal escape, NEL", "a\u009B31mb\u0085c", "a 31mb c"},
      {"bidirectional controls", "Invoice\u202Egpj.exe \u2066x\u2069 \u200Fy",
       "Invoice gpj.exe  x   y"},
      {"line and paragraph separators", "one\u2028two\u2029three", "one two three"},
      {"zero-width and invisible", "a\u200Bb\u2060c\uFEFFd\u00ADe", "a b c d e"},
      {"joiners stay", "\U0001F468\u200D\U0001F467 \u0645\u200C\u06CC",
       "\U0001F468\u200D\U0001F467 \u0645\u200C\u06CC"},
      {"bytes that are not UTF-8", "a\xFF\xC3(\xED\xA0\x80", "a\uFFFD\uFFFD(\uFFFD\uFFFD\uFFFD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // {} is the clock's epoch, which makes the stamp a constant that the expected line can spell
    // out.
    EXPECT_EQ(support_log_line({}, c.text), "1970-01-01T00:00:00Z " + c.logged + "\n");
  }
}

TEST(SupportLog, ALongTextIsCutBetweenCharacters) {
  struct Case {
    const char* what;
    std::string text;
    std::size_t kept;  // bytes of the text
  };
  std::string two_byte, four_byte;
  for (int i = 0; i < 3000; ++i) two_byte += "ж", four_byte += "\U0001F600";
  // The limit counts bytes, yet a character that would straddle it is dropped whole. With a limit
  // of 8, one byte and two-byte letters give 1 + 3 * 2 = 7, and three bytes and a four-byte letter
  // give 3 + 4 = 7. These expectations hold only while SUPPORT_LOG_MAX_LINE is a multiple of four.
  // The last case shows that replacing comes before cutting: the two-byte control becomes one
  // space, which just fits.
  const Case cases[] = {
      {"two-byte letters", two_byte, SUPPORT_LOG_MAX_LINE},
      {"two-byte letters after one byte", "a" + two_byte, SUPPORT_LOG_MAX_LINE - 1},
      {"four-byte letters after three bytes", "abc" + four_byte, SUPPORT_LOG_MAX_LINE - 1},
      {"a control at the cut", std::string(SUPPORT_LOG_MAX_LINE - 1, 'a') + "\u009B" + "tail",
       SUPPORT_LOG_MAX_LINE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string line = support_log_line({}, c.text);
    // The stamp takes 20 bytes and the space after it one, so the text starts at 21; the 22 takes
    // off the newline too.
    const std::string text = line.substr(21, line.size() - 22);
    EXPECT_EQ(text.size(), c.kept);
    EXPECT_TRUE(is_valid_utf8(text));
    EXPECT_EQ(line.back(), '\n');
  }
}

TEST(SupportLog, MovesAsideAtTheCapKeepingOneOlderFile) {
  Sandbox box;
  const fs::path log = box.root() / "logs" / "downloads.log";  // the folder is made too
  fs::path old = log;
  old += ".1";
  // "event 0" makes 7 + 22 = 29 bytes, so the cap is 87. The numbers must stay at one digit, or
  // the lines would differ in length and the file would move aside at another event.
  const std::size_t line = support_log_line({}, "event 0").size();  // every line here is as long
  const std::uintmax_t cap = 3 * line;
  for (int i = 0; i < 3; ++i) append_support_log(log, "event " + std::to_string(i), cap);
  EXPECT_EQ(events_in(log), (std::vector<std::string>{"event 0", "event 1", "event 2"}));
  EXPECT_FALSE(fs::exists(old));  // exactly at the cap: still one file

  // 87 bytes are there and 29 more would pass the cap, so the full file is renamed first and this
  // line opens a new one. The cap is checked before writing, which is why neither file grows
  // beyond it.
  append_support_log(log, "event 3", cap);
  EXPECT_EQ(events_in(log), std::vector<std::string>{"event 3"});
  EXPECT_EQ(events_in(old), (std::vector<std::string>{"event 0", "event 1", "event 2"}));

  // Events 4 and 5 fill the log up to the cap again and event 6 moves it aside. The older file is
  // replaced, so events 0 to 2 are gone for good.
  for (int i = 4; i < 7; ++i) append_support_log(log, "event " + std::to_string(i), cap);
  EXPECT_EQ(events_in(log), std::vector<std::string>{"event 6"});
  EXPECT_EQ(events_in(old), (std::vector<std::string>{"event 3", "event 4", "event 5"}));
  EXPECT_EQ(test::entries(log.parent_path()),
            (std::vector<std::string>{"downloads.log", "downloads.log.1"}));
}

TEST(SupportLog, AVeryLongTextIsCut) {
  Sandbox box;
  const fs::path log = box.root() / "downloads.log";
  // The limit applies to the text without its stamp: what events_in returns, with the stamp taken
  // off, is exactly SUPPORT_LOG_MAX_LINE bytes.
  append_support_log(log, std::string(SUPPORT_LOG_MAX_LINE * 3, 'a'));
  EXPECT_EQ(events_in(log), std::vector<std::string>{std::string(SUPPORT_LOG_MAX_LINE, 'a')});
}

TEST(SupportLog, LinesFromManyThreadsStayWhole) {
  Sandbox box;
  const fs::path log = box.root() / "downloads.log";
  // Each line takes 322 bytes with stamp and newline, 128800 in all. A move aside would take lines
  // out of the file that is counted below.
  const std::string long_text(300, 'x');  // 400 lines stay under the cap
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t)
    writers.emplace_back([&] {
      for (int i = 0; i < 50; ++i) append_support_log(log, long_text);
    });
  for (auto& w : writers) w.join();
  // All texts are equal, so the order in which the threads got their turn does not matter. A lost
  // line changes the count, and a torn or mixed one breaks the stamp or the length.
  EXPECT_EQ(events_in(log), std::vector<std::string>(400, long_text));
}

TEST(SupportLog, WhereItLives) {
  ServiceEnvironment env;
  env.home_dir = "/home/anna";
#ifdef _WIN32
  const fs::path in_home = "/home/anna/AppData/Local/LumikonDownloader/downloads.log";
#elif defined(__APPLE__)
  const fs::path in_home = "/home/anna/Library/Logs/LumikonDownloader/downloads.log";
#else
  const fs::path in_home = "/home/anna/.local/state/lumikon-downloader/downloads.log";
#endif
  // With support_log unset the place follows from home_dir; once it is set, it wins over the home
  // folder. Paths compare element by element, so the kind of slash makes no difference on Windows.
  EXPECT_EQ(support_log_file(env), in_home);
  env.support_log = "/elsewhere/x.log";
  EXPECT_EQ(support_log_file(env), fs::path("/elsewhere/x.log"));
}

// Both workers, as the window runs them, against one service.
struct Session {
  Sandbox box;
  TestService service;
  // Three bytes more than 1 MiB, so that an answer broken off after its first MiB still lacks
  // something.
  std::string body = test::make_bytes(1048576 + 3);
  // Must stay below box and service: members are initialized in the order they are declared, and
  // this one uses both. The sandbox is the home folder, so the log and the downloads land in it.
  ServiceEnvironment env = test::make_env(service.base_url(), box.root());

  // Size and hash are taken from body, so a test that serves other bytes must change them as well.
  // The path and query of download_url are the ticket that the tests below look for in the log.
  nlohmann::json descriptor() const {
    return {{"download_url", service.url("/files/t-9f8e7d?sig=abc")},
            {"file_name", "Setup.zip"},
            {"file_size", body.size()},
            {"sha256", test::sha256_hex(body)},
            {"session_token", test::SESSION_TOKEN}};
  }
  // The last event's error text, or "" when it was not an error.
  std::string run_both() {
    // Joined at once, so the workers run one after the other and the queue can be drained in
    // between. The thread gets a copy of env, but its events pointer leads to the same queue.
    std::thread(_activate_worker, env, test::ACCESS_CODE, "windows").join();
    auto events = test::drain(*env.events);
    // A refused activation ends here: the caller gets "no descriptor", not the service's message,
    // and the download worker is not started.
    if (events.size() != 1 || !std::holds_alternative<DownloadEvent>(events[0]))
      return "no descriptor";
    std::thread(_download_worker, env, std::get<DownloadEvent>(events[0]).descriptor).join();
    events = test::drain(*env.events);
    const auto* error = std::get_if<ErrorEvent>(&events.back());
    return error ? error->message : "";
  }
};

TEST(SupportLog, KeepsEachDownloadsStoryAndNoSecret) {
  struct Case {
    const char* what;
    std::function<void(Session&)> setup;
    std::function<std::vector<std::string>(const Session&)> expected;
  };
  // The three lines that open each story in which the service offers a download. Of the addresses
  // only the host is logged, without port, path or query.
  const auto start = [](const Session& s) {
    return std::vector<std::string>{
        "activation: platform windows, service 127.0.0.1", "activation: download offered",
        "download: Setup.zip, " + std::to_string(s.body.size()) + " bytes, from 127.0.0.1"};
  };
  const auto with = [&](const Session& s, std::vector<std::string> more) {
    std::vector<std::string> all = start(s);
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  const Case cases[] = {
      {"saved", [](Session&) {},
       [&](const Session& s) {
         const fs::path saved = s.box.root() / "Downloads" / "Setup.zip";
         // The log is UTF-8 on every platform, while a path's native text may not be, so the
         // expected path is converted through u8string.
         const std::u8string path = saved.u8string();
         return with(s, {"download saved: " + std::string(path.begin(), path.end())});
       }},
      {"the file's server fails",
       [](Session& s) { s.service.route("GET", "/files/t-9f8e7d", Reply::json(404, "{}")); },
       [&](const Session& s) {
         // The status and the server's line; the body refused is no fault of the disk.
         return with(s, {"download failed: Сервер не отдал файл: код ответа 404 (HTTP 404 "
                         "(HTTP/1.1 404 Not Found); 127.0.0.1)"});
       }},
      {"the service refuses the code",
       [](Session& s) {
         s.service.route("POST", "/api/activate",
                         Reply::json(400, R"({"detail": "Код ABCDE-12345 не найден"})"));
       },
       [](const Session&) {
         // The code quoted by the service comes out as ***, and no download line follows a
         // refusal.
         return std::vector<std::string>{
             "activation: platform windows, service 127.0.0.1",
             "activation failed: Код *** не найден (HTTP 400 (HTTP/1.1 400 Bad Request); "
             "127.0.0.1)"};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session s;
    s.service.route("POST", "/api/activate", Reply::json(200, s.descriptor().dump()));
    s.service.route("GET", "/files/t-9f8e7d", Reply::file(s.body));
    s.service.route("POST", "/api/complete", Reply::json(200, "{}"));
    // Runs after the usual routes are in place, so that a case needs to name only the answer it
    // changes.
    c.setup(s);
    s.run_both();
    const fs::path log = support_log_in(s.box.root());
    EXPECT_EQ(events_in(log), c.expected(s));
    const std::string text = test::read_file(log);
    test::expect_no_secrets(text, "support log");
    for (const char* ticket : {"t-9f8e7d", "sig=abc"})
      EXPECT_EQ(text.find(ticket), std::string::npos) << text;
  }
}

TEST(SupportLog, HoldsWhateverTheServerAndTheSystemHandIt) {
  struct Case {
    const char* what;
    std::function<void(Session&)> setup;
    // The log's events, the outcome's error text ("" for saved) and the log's raw text.
    std::function<void(const Session&, const std::vector<std::string>&, const std::string&,
                       const std::string&)>
        check;
  };
  // `detail` is captured by value because the returned function runs long after this call has
  // ended. dump() escapes the control characters, so the answer is valid JSON and the client's
  // reader restores them.
  const auto refusal = [](const std::string& detail) {
    return [detail](Session& s) {
      s.service.route("POST", "/api/activate",
                      Reply::json(400, nlohmann::json{{"detail", detail}}.dump()));
    };
  };
  const Case cases[] = {
      {"the code and the token in the file's name",
       [](Session& s) {
         nlohmann::json d = s.descriptor();
         d["file_name"] = "Setup " + test::ACCESS_CODE + " " + test::SESSION_TOKEN + ".zip";
         s.service.route("POST", "/api/activate", Reply::json(200, d.dump()));
         // As the window starts the download: with the code it activated.
         s.env.secrets = {test::ACCESS_CODE};
       },
       [](const Session& s, const std::vector<std::string>& events, const std::string& error,
          const std::string& text) {
         EXPECT_EQ(error, "");
         ASSERT_EQ(events.size(), 4u);
         // env.secrets names only the access code. The session token is masked too, although it
         // reaches the client only in the descriptor.
         EXPECT_EQ(events[2], "download: Setup *** ***.zip, " + std::to_string(s.body.size()) +
                                  " bytes, from 127.0.0.1");
         EXPECT_EQ(events[3].rfind("download saved: ", 0), 0u);
         EXPECT_NE(events[3].find("Setup *** ***.zip"), std::string::npos) << events[3];
         test::expect_no_secrets(text, "support log");
       }},
      {"controls in a server's message", refusal("a\x1B[31mb\u009B31mc\u202Ed\u2028e\u200Bf\r\ng"),
       [](const Session&, const std::vector<std::string>& events, const std::string&,
          const std::string&) {
         // Two events also show that the CR and LF in the message did not start a line of their
         // own; they became the two spaces before "g".
         ASSERT_EQ(events.size(), 2u);
         EXPECT_EQ(events[1],
                   "activation failed: a [31mb 31mc d e f  g (HTTP 400 (HTTP/1.1 400 Bad Request); "
                   "127.0.0.1)");
       }},
      {"a long server message cut between letters",
       [&](Session& s) {
         std::string detail;
         for (int i = 0; i < 5000; ++i) detail += "ж";
         refusal(detail)(s);
       },
       [](const Session&, const std::vector<std::string>& events, const std::string&,
          const std::string& text) {
         ASSERT_EQ(events.size(), 2u);
         EXPECT_EQ(events[1].rfind("activation failed: жжж", 0), 0u);
         EXPECT_LE(events[1].size(), SUPPORT_LOG_MAX_LINE);
         // A two-byte letter that does not fit leaves the line one byte short, so both lengths are
         // right. Anything shorter would mean that the message was cut before it reached the log.
         EXPECT_GE(events[1].size(), SUPPORT_LOG_MAX_LINE - 1);
         EXPECT_TRUE(is_valid_utf8(text));
       }},
#ifndef _WIN32
      {"a FIFO in the log's place, no reader",
       [](Session& s) {
         // Opening a FIFO for writing normally waits until somebody reads it, which would stop the
         // worker for good. returns_within below turns such a wait into a failure.
         s.env.support_log = s.box.root() / "downloads.log";
         ASSERT_EQ(::mkfifo(s.env.support_log.c_str(), 0600), 0);
       },
       [](const Session& s, const std::vector<std::string>&, const std::string& error,
          const std::string&) {
         EXPECT_EQ(error, "");
         EXPECT_EQ(test::read_file(s.box.root() / "Downloads" / "Setup.zip"), s.body);
         EXPECT_EQ(fs::status(s.env.support_log).type(), fs::file_type::fifo);
       }},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session s;
    s.service.route("POST", "/api/activate", Reply::json(200, s.descriptor().dump()));
    s.service.route("GET", "/files/t-9f8e7d", Reply::file(s.body));
    s.service.route("POST", "/api/complete", Reply::json(200, "{}"));
    c.setup(s);
    std::string error;
    ASSERT_TRUE(test::returns_within([&] { error = s.run_both(); }, std::chrono::seconds(60)))
        << "the workers hang";
    const fs::path log = support_log_in(s.box.root());
    // The FIFO case puts its log elsewhere, so no regular file need be here; check then gets an
    // empty text and no events.
    const std::string text = fs::is_regular_file(log) ? test::read_file(log) : "";
    c.check(s, fs::is_regular_file(log) ? events_in(log) : std::vector<std::string>{}, error, text);
  }
}

#ifndef _WIN32
TEST(SupportLog, AFifoWithAReaderIsNotWrittenTo) {
  Sandbox box;
  const fs::path log = box.root() / "downloads.log";
  ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
  // O_NONBLOCK lets this open return without a writer. With a reader present, even a non-blocking
  // open for writing succeeds, so the append cannot count on an error and has to look at the kind
  // of file.
  const UniqueFd reader(::open(log.c_str(), O_RDONLY | O_NONBLOCK));
  ASSERT_GE(reader.get(), 0);
  ASSERT_TRUE(
      test::returns_within([&] { append_support_log(log, "event"); }, std::chrono::seconds(60)));
  char byte = 0;
  // 0 means that no writer has the FIFO open, -1 that one has but wrote nothing; only a byte that
  // was really written gives 1.
  EXPECT_LE(::read(reader.get(), &byte, 1), 0) << "the line went into the FIFO";
}

TEST(SupportLog, IsTheUsersAlone) {
  Sandbox box;
  const fs::path log = box.root() / "state" / "lumikon-downloader" / "downloads.log";
  // Under 022 new folders and files would normally be readable by everyone, so the private modes
  // below must come from the log's own code. The mask belongs to the whole process and is put back
  // right after.
  const mode_t old_mask = ::umask(022);
  append_support_log(log, "event");
  ::umask(old_mask);
  const auto mode = [](const fs::path& p) { return fs::status(p).permissions(); };
  EXPECT_EQ(mode(log.parent_path()), fs::perms::owner_all);
  EXPECT_EQ(mode(log.parent_path().parent_path()), fs::perms::owner_all);
  EXPECT_EQ(mode(log), fs::perms::owner_read | fs::perms::owner_write);
  // A log written before it was kept private becomes so.
  fs::permissions(log, fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
  append_support_log(log, "event");
  EXPECT_EQ(mode(log), fs::perms::owner_read | fs::perms::owner_write);
}
#endif

TEST(SupportLog, AServiceAnswerQuotingTheTicketIsMaskedInTheDetailsAndTheLog) {
  struct Case {
    const char* what;
    Reply complete;
  };
  // The first answer is a JSON string that never ends, under status 200; the second is valid JSON
  // under status 500. Both must end the download with an error.
  const Case cases[] = {
      // The JSON reader quotes what it last read into the details.
      {"a broken answer", Reply::json(200, R"({"detail": "/files/t-9f8e7d?sig=abc)")},
      {"an error that quotes the ticket",
       Reply::json(500, R"({"detail": "ticket /files/t-9f8e7d?sig=abc expired"})")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session s;
    s.service.route("POST", "/api/activate", Reply::json(200, s.descriptor().dump()));
    s.service.route("GET", "/files/t-9f8e7d", Reply::file(s.body));
    s.service.route("POST", "/api/complete", c.complete);
    std::thread(_download_worker, s.env, s.descriptor()).join();
    const auto events = test::drain(*s.env.events);
    const auto* error = std::get_if<ErrorEvent>(&events.back());
    ASSERT_NE(error, nullptr);
    const std::string log = test::read_file(support_log_in(s.box.root()));
    for (const std::string* text : {&error->details, &log}) {
      for (const char* ticket : {"t-9f8e7d", "sig=abc"})
        EXPECT_EQ(text->find(ticket), std::string::npos) << *text;
    }
    // Without this the search above would also pass if the log had left the service's words out
    // altogether.
    EXPECT_NE(log.find("***"), std::string::npos) << "the quote reached the log";
  }
}

// Each kind of line moves the log aside when it would pass the cap: the log is filled so that
// exactly that line is the first one that no longer fits.
TEST(SupportLog, TheCapHoldsForEveryKindOfLine) {
  enum class Story { saved, resumed_then_failed, refused };
  struct Case {
    const char* kind;
    Story story;
    std::size_t index;  // of the line in the story's log
  };
  // The index counts from 0 within one story: a broken download logs activation, offer, download,
  // resuming, partial file kept and failure as 0 to 5, a refusal only 0 and 1.
  const Case cases[] = {
      {"activation", Story::saved, 0},
      {"download offered", Story::saved, 1},
      {"download", Story::saved, 2},
      {"download saved", Story::saved, 3},
      {"resuming", Story::resumed_then_failed, 3},
      {"partial file kept", Story::resumed_then_failed, 4},
      {"download failed", Story::resumed_then_failed, 5},
      {"activation failed", Story::refused, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    Session s;
    // Every answer breaks off after its first MiB.
    test::RawService breaking([&](test::RawConnection& conn, const std::string&) {
      // Content-Length promises 1048579 bytes and 1048576 are sent, so each attempt ends three
      // bytes short.
      conn.send("HTTP/1.1 200 OK\r\nETag: \"v1\"\r\nContent-Length: " +
                std::to_string(s.body.size()) + "\r\n\r\n" + s.body.substr(0, 1048576));
    });
    nlohmann::json d = s.descriptor();
    if (c.story == Story::resumed_then_failed) {
      d["download_url"] = breaking.url("/files/t-9f8e7d");
      // One pause of 5 ms and a patience just as long: the clock in env moves only during pauses,
      // so the download resumes once and then gives up. More pauses would add "resuming" lines and
      // shift the indexes.
      s.env.resume_delays.resize(1);
      s.env.resume_patience = s.env.resume_delays[0];
    }
    s.service.route("POST", "/api/activate",
                    c.story == Story::refused ? Reply::json(400, R"({"detail": "no"})")
                                              : Reply::json(200, d.dump()));
    s.service.route("GET", "/files/t-9f8e7d", Reply::file(s.body));
    s.service.route("POST", "/api/complete", Reply::json(200, "{}"));
    const fs::path log = support_log_in(s.box.root());
    fs::path old = log;
    old += ".1";

    // The story once, to learn the length of each of its lines; then again from the start.
    s.run_both();
    std::vector<std::uintmax_t> lengths;
    std::istringstream in(test::read_file(log));
    // getline drops the newline, hence the + 1. The lengths hold for the second run too, as the
    // stamp has a fixed width.
    for (std::string line; std::getline(in, line);) lengths.push_back(line.size() + 1);
    ASSERT_GT(lengths.size(), c.index);
    // A saved file or a kept partial from the first run could change what the second one logs.
    fs::remove_all(s.box.root() / "Downloads");
    fs::remove_all(kept_partials_folder(s.env));
    fs::remove(log);

    std::uintmax_t before = 0;
    for (std::size_t i = 0; i < c.index; ++i) before += lengths[i];
    // Makes filler, earlier lines and this line come to one byte over the cap. With a cap of 1000,
    // 120 bytes before and a line of 80, the filler is 801: 921 still fits, 1001 does not.
    const std::uintmax_t filler = SUPPORT_LOG_CAP - before - lengths[c.index] + 1;
    test::write_file(log, std::string(filler - 1, 'x') + "\n");
    s.run_both();
    ASSERT_TRUE(fs::exists(old)) << "never moved aside";
    EXPECT_EQ(fs::file_size(old), filler + before);
    // The line under test must open the new file and the rest of the story follow it. Sizes are
    // compared because the filler carries no stamp and events_in would reject it.
    EXPECT_EQ(fs::file_size(log),
              std::accumulate(lengths.begin() + static_cast<std::ptrdiff_t>(c.index), lengths.end(),
                              std::uintmax_t{0}));
  }
}

TEST(SupportLog, ABreakAndItsResumptionAreLogged) {
  Session s;
  // The first answer breaks off after 1 MiB; the second sends the rest of the range.
  std::atomic<int> served{0};
  test::RawService files([&](test::RawConnection& c, const std::string&) {
    const std::string size = std::to_string(s.body.size());
    if (served++ == 0) {
      c.send("HTTP/1.1 200 OK\r\nETag: \"v1\"\r\nContent-Length: " + size + "\r\n\r\n" +
             s.body.substr(0, 1048576));
      return;
    }
    // The range is bytes 1048576-1048578/1048579, three bytes long, since its end is inclusive.
    // The ETag matches the first answer's, which tells the client that both parts belong to the
    // same file.
    c.send("HTTP/1.1 206 Partial\r\nETag: \"v1\"\r\nContent-Range: bytes 1048576-" +
           std::to_string(s.body.size() - 1) + "/" + size + "\r\nContent-Length: " +
           std::to_string(s.body.size() - 1048576) + "\r\n\r\n" + s.body.substr(1048576));
  });
  nlohmann::json d = s.descriptor();
  d["download_url"] = files.url("/files/t-9f8e7d");
  s.service.route("POST", "/api/activate", Reply::json(200, d.dump()));
  s.service.route("POST", "/api/complete", Reply::json(200, "{}"));
  const std::string error = s.run_both();
  const auto events = events_in(support_log_in(s.box.root()));
  ASSERT_EQ(error, "") << ::testing::PrintToString(events);
  ASSERT_EQ(events.size(), 5u);
  // libcurl's code 18 is a transfer that ended before the promised length.
  EXPECT_EQ(events[3].rfind("resuming after: libcurl 18: ", 0), 0u) << events[3];
  EXPECT_EQ(events[4].rfind("download saved: ", 0), 0u) << events[4];
}

TEST(SupportLog, ALogThatCannotBeWrittenNeverFailsTheDownload) {
  Session s;
  s.service.route("POST", "/api/activate", Reply::json(200, s.descriptor().dump()));
  s.service.route("GET", "/files/t-9f8e7d", Reply::file(s.body));
  s.service.route("POST", "/api/complete", Reply::json(200, "{}"));
  // A file where the log's folder should be.
  test::write_file(s.box.root() / "blocked", "");
  // A regular file as parent makes the log impossible to create even for root, whom mere
  // permissions would not stop.
  s.env.support_log = s.box.root() / "blocked" / "downloads.log";
  EXPECT_EQ(s.run_both(), "");
  EXPECT_EQ(test::read_file(s.box.root() / "Downloads" / "Setup.zip"), s.body);
}

}  // namespace
}  // namespace lumikon
