#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

// Every limit the client puts on a server, in one place. A hostile or broken server must
// not hang the window, fill the memory or the disk, or keep a request alive for ever.
namespace lumikon {

// Each bounds the connection and every wait for data; tests shorten them through the
// environment.
inline constexpr std::chrono::milliseconds DEFAULT_SERVICE_TIMEOUT = std::chrono::seconds(20);
inline constexpr std::chrono::milliseconds DEFAULT_FILE_TIMEOUT = std::chrono::seconds(60);
// The service's answers are small: one whole exchange never takes longer, so a server that
// drips a byte now and then cannot hold the window.
inline constexpr std::chrono::milliseconds DEFAULT_SERVICE_DEADLINE = std::chrono::seconds(60);
// The file has no deadline (a slow line may take hours), but fewer body bytes than this
// within one stall limit count as a stall: a drip is no transfer.
inline constexpr std::uint64_t FILE_MIN_BYTES_PER_STALL_LIMIT = 1024;
// Header and trailer bytes of one request, all its responses together. Real answers use a
// few KiB even through ten redirects; libcurl keeps trailers in memory, so a server could
// otherwise grow it without end.
inline constexpr std::size_t MAX_HEADER_BYTES = 64 * 1024;
// Largest answers read: a descriptor is small.
inline constexpr std::size_t MAX_SUCCESS_BODY = 4 * 1024 * 1024;
inline constexpr std::size_t MAX_ERROR_BODY = 64 * 1024;
// Deeper nesting is refused before the value is built: copying and printing JSON recurse.
inline constexpr int MAX_JSON_DEPTH = 64;
// A file transfer that breaks off goes on from where it stopped after each of these pauses in
// turn, then after RESUME_DELAY_AFTER again and again, until RESUME_PATIENCE has passed
// without progress; then the download fails, and its partial file is kept for the next try.
// Progress is an attempt that takes the file past the furthest byte any had reached by at
// least FILE_MIN_BYTES_PER_STALL_LIMIT for each stall limit it lasted (begun, at least one),
// or by a whole block (BLOCK_SIZE): the stall rule's minimum rate, which reconnecting must not
// get round. It starts the schedule again. Short pauses first for Wi-Fi that reconnects or a
// VPN that renegotiates; five minutes in all for a router that reboots or a laptop that wakes
// up, and a dead line is still reported.
inline constexpr std::array<std::chrono::milliseconds, 5> RESUME_DELAYS = {
    std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(4),
    std::chrono::seconds(8), std::chrono::seconds(16)};
inline constexpr std::chrono::milliseconds RESUME_DELAY_AFTER = std::chrono::seconds(30);
inline constexpr std::chrono::milliseconds RESUME_PATIENCE = std::chrono::minutes(5);
// Requests for the file in one download, whatever each brought: a server that breaks off
// again and again, or sends the whole file anew each time, cannot keep a download alive for
// ever nor send the file over and over. The bytes stay kept for the next try.
inline constexpr std::size_t MAX_FILE_REQUESTS = 100;
// A partial file left by a closed window, a crash or a power cut, with its record, waits this
// long for the next download of the same file; after that it is removed at the next start.
inline constexpr std::chrono::seconds KEPT_PARTIAL_MAX_AGE = std::chrono::hours(24 * 7);
// Records of kept partial files looked at, and the bytes read of each: one per file ever
// left unfinished, a few hundred bytes each.
inline constexpr std::size_t MAX_KEPT_RECORDS = 64;
inline constexpr std::uintmax_t MAX_RECORD_BYTES = 64 * 1024;
// The partial file is flushed to the disk each time this much more of it has been written,
// on a thread of its own beside the writers, so that the flush before the rename finds little
// left to do. A flush costs about the time the disk takes to store what is pending, so this
// bounds the wait between the last byte and "complete" (about 12 ms here; 45 ms at 64 MiB).
inline constexpr std::uint64_t FLUSH_INTERVAL = 8 * 1024 * 1024;
// How long the system may take to find and run a proxy configuration script (Windows,
// macOS; on Linux libproxy's whole answer) before the request goes on with the fixed
// settings, or directly.
inline constexpr std::chrono::milliseconds SYSTEM_PROXY_SCRIPT_TIMEOUT = std::chrono::seconds(10);
// On Linux libproxy runs the script (which comes from the network) in a helper process of its
// own, started per lookup and killed once SYSTEM_PROXY_SCRIPT_TIMEOUT has passed. Its memory has
// two caps: the address space (RLIMIT_AS), which must leave room for the 6 GiB that libproxy's
// script engine (JavaScriptCore) reserves up front and never touches, so that alone would let a
// script take gigabytes; and its resident memory, watched every PROXY_HELPER_WATCH (libproxy
// 0.4 takes 7 GiB for a list of 50,000 entries before it overflows its stack). An answer longer
// than MAX_PROXY_ANSWER_BYTES is no answer; entries past MAX_PROXY_ENTRIES are dropped.
inline constexpr std::uint64_t PROXY_HELPER_ADDRESS_SPACE = 8ull * 1024 * 1024 * 1024;
inline constexpr std::uint64_t PROXY_HELPER_RESIDENT = 256ull * 1024 * 1024;
inline constexpr std::chrono::milliseconds PROXY_HELPER_WATCH{10};
inline constexpr std::size_t MAX_PROXY_ANSWER_BYTES = 64 * 1024;
inline constexpr std::size_t MAX_PROXY_ENTRIES = 32;
// After a desktop lookup that gave no answer (it outlasted its time, crashed, passed a cap or
// printed garbage), every request goes directly at once, without asking again, for this long:
// a stuck script would otherwise cost each redirect and each resumption its whole time.
inline constexpr std::chrono::milliseconds SYSTEM_PROXY_FAILED_PAUSE = std::chrono::minutes(1);
// Of one request's list, at most this many proxies are tried (then DIRECT, where the list has
// it), and together their connection attempts take no longer than the connection time-out.
inline constexpr std::size_t MAX_PROXIES_TRIED = 3;
// A proxy found unreachable is skipped (unless nothing else is left) until this long after it
// was last found or skipped: for the rest of a download, and a few minutes after, as browsers
// remember a bad proxy.
inline constexpr std::chrono::milliseconds DEAD_PROXY_MEMORY = std::chrono::minutes(5);
// The support log moves to "downloads.log.1" before it would pass this size; one older file
// is kept. A few hundred downloads' worth of lines.
inline constexpr std::uintmax_t SUPPORT_LOG_CAP = 256 * 1024;
// Longer texts are cut: a server's message must not push the rest out of the log.
inline constexpr std::size_t SUPPORT_LOG_MAX_LINE = 4096;
// A file at least this large, from a server whose first answer showed ranges of one version,
// comes over several connections at once: on a distant line with loss one TCP connection
// reaches a few per cent of the link, and each connection adds its own window: at 150 ms and
// 1 % loss an 8 MiB file takes a minute over one. A smaller file is over before more
// connections would have left slow start (and at least 2 MiB must still be to come).
inline constexpr std::uint64_t SEGMENTED_MIN_FILE_SIZE = 4 * 1024 * 1024;
// Connections to one server for one file, the first included: what download managers use, and
// what servers that limit connections per address usually allow.
inline constexpr std::size_t MAX_CONNECTIONS_PER_SERVER = 4;
// Bytes received ahead of the hashed prefix, held in memory until the prefix reaches them
// (the hash runs once, in file order): beyond it a connection waits for the one holding the
// earliest missing range. Bounds the memory the extra connections add, whatever the file.
inline constexpr std::uint64_t SEGMENT_WINDOW = 32 * 1024 * 1024;
// ...and only where the first connection's round trip (its TCP handshake; through a proxy, the
// wait for the answer's first byte) took at least this long. Loss caps one connection near
// MSS/RTT x 1.22/sqrt(loss): under this round trip (loopback, a LAN) that is far above the
// line, so extra connections would bring nothing and cost the processor (on loopback a quarter
// more time than one connection, measured).
inline constexpr std::chrono::microseconds SEGMENTED_MIN_ROUND_TRIP = std::chrono::milliseconds(2);
// ...and only once the first connection, alone, shows a rate at which the rest would still take
// longer than SEGMENTED_MIN_REST: its average rate from half this many round trips on, read
// every quarter of them, once a quarter's bytes have stopped growing (slow start, the receive
// window's growth) or past twice this many round trips. Where one connection fills the line (a
// BBR sender, a clean short file) the others would only take their handshakes and slow starts
// from it and cut its request short; where loss caps it, they wait half a second or so.
inline constexpr std::size_t SEGMENTED_PROBE_ROUND_TRIPS = 8;
inline constexpr std::chrono::milliseconds SEGMENTED_MIN_REST = std::chrono::seconds(4);
// Redirects followed by the file request (the service calls follow none).
inline constexpr long MAX_REDIRECTS = 10;

}  // namespace lumikon
