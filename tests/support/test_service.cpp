#include "test_service.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include <httplib.h>

#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
#include "test_certificate.hpp"
#endif

namespace lumikon::test {
namespace {

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// httplib adds these to the request's headers itself; they never crossed the wire.
bool is_added_by_server(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

constexpr std::size_t PIECE = 64 * 1024;
constexpr std::uint64_t ENDLESS_CAP = 1ull << 30;

}  // namespace

bool RecordedRequest::has_header(std::string_view name) const { return header_count(name) > 0; }

std::string RecordedRequest::header(std::string_view name) const {
  for (const auto& h : headers)
    if (same_name(h.name, name)) return h.value;
  return {};
}

std::size_t RecordedRequest::header_count(std::string_view name) const {
  return static_cast<std::size_t>(std::count_if(
      headers.begin(), headers.end(), [&](const Header& h) { return same_name(h.name, name); }));
}

Reply Reply::json(int status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

Reply Reply::text(int status, std::string body, std::string content_type) {
  Reply r = json(status, std::move(body));
  r.content_type = std::move(content_type);
  return r;
}

Reply Reply::file(std::string body) {
  return text(200, std::move(body), "application/octet-stream");
}

Reply Reply::redirect(std::string location, int status) {
  Reply r;
  r.status = status;
  r.content_type = "text/plain";
  r.headers.push_back({"Location", std::move(location)});
  return r;
}

struct TestService::Impl {
  Scheme scheme;
  std::string host;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int port = 0;

  mutable std::mutex mutex;
  std::map<std::pair<std::string, std::string>, Handler> routes;
  std::vector<RecordedRequest> recorded;

  // Sleeps of scripted delays end early when the service stops.
  std::mutex stop_mutex;
  std::condition_variable stop_cv;
  bool stopping = false;

  // False when the service is stopping.
  bool pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(stop_mutex);
    return !stop_cv.wait_for(lock, duration, [&] { return stopping; });
  }
  bool is_stopping() {
    std::lock_guard lock(stop_mutex);
    return stopping;
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest record;
    record.method = req.method;
    record.path = req.path;
    record.target = req.target;
    record.body = req.body;
    for (const auto& [name, value] : req.headers)
      if (!is_added_by_server(name)) record.headers.push_back({name, value});

    Handler handler;
    {
      std::lock_guard lock(mutex);
      recorded.push_back(record);
      const auto it = routes.find({req.method, req.path});
      if (it != routes.end()) handler = it->second;
    }
    Reply reply = handler ? handler(record) : Reply::json(404, R"({"detail": "no route"})");
    if (reply.delay.count() > 0 && !pause(reply.delay)) return;

    res.status = reply.status;
    for (const auto& h : reply.headers) res.set_header(h.name, h.value);
    auto shared = std::make_shared<Reply>(std::move(reply));

    if (shared->chunked || shared->endless) {
      res.set_chunked_content_provider(
          shared->content_type, [this, shared](std::size_t offset, httplib::DataSink& sink) {
            const std::string& body = shared->body;
            if (shared->endless) {
              if (body.empty() || offset >= ENDLESS_CAP || is_stopping()) return false;
              const std::size_t at = offset % body.size();
              return sink.write(body.data() + at, std::min(PIECE, body.size() - at));
            }
            if (offset >= body.size()) {
              sink.done();
              return true;
            }
            return send_piece(*shared, offset, sink);
          });
      return;
    }
    if (!shared->announced_length && shared->stall.count() == 0) {
      res.set_content(shared->body, shared->content_type);
      return;
    }
    const std::uint64_t length = shared->announced_length.value_or(shared->body.size());
    res.set_content_provider(
        static_cast<std::size_t>(length), shared->content_type,
        [this, shared](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          // Past the real body: close early, the announced rest never comes.
          if (offset >= shared->body.size()) return false;
          return send_piece(*shared, offset, sink);
        });
  }

  bool send_piece(const Reply& reply, std::size_t offset, httplib::DataSink& sink) {
    if (reply.stall.count() > 0 && offset == reply.stall_after && !pause(reply.stall)) return false;
    std::size_t end = std::min(reply.body.size(), offset + PIECE);
    if (reply.stall.count() > 0 && offset < reply.stall_after)
      end = std::min(end, reply.stall_after);
    return sink.write(reply.body.data() + offset, end - offset);
  }
};

TestService::TestService(Scheme scheme, std::string host, const std::filesystem::path& cert_file,
                         const std::filesystem::path& key_file)
    : impl_(std::make_unique<Impl>()) {
  impl_->scheme = scheme;
  impl_->host = std::move(host);
  if (scheme == Scheme::https) {
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
    const bool own = cert_file.empty();
    const std::string cert = (own ? test_certificate().cert_file : cert_file).string();
    const std::string key = (own ? test_certificate().key_file : key_file).string();
    impl_->server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
#else
    (void)cert_file;
    (void)key_file;
    throw std::runtime_error(std::string(NO_HTTPS_REASON));
#endif
  } else {
    impl_->server = std::make_unique<httplib::Server>();
  }
  if (!impl_->server->is_valid()) throw std::runtime_error("test service: server not valid");
  auto handler = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) {
    impl->handle(req, res);
  };
  impl_->server->Get(".*", handler);
  impl_->server->Post(".*", handler);
  impl_->server->Put(".*", handler);
  impl_->server->Delete(".*", handler);
  impl_->server->set_keep_alive_timeout(1);
  impl_->port = impl_->server->bind_to_any_port(impl_->host);
  if (impl_->port <= 0) throw std::runtime_error("test service: cannot bind " + impl_->host);
  // bind_to_any_port already listens: connections wait in the backlog until the loop runs.
  impl_->thread = std::thread([impl = impl_.get()] { impl->server->listen_after_bind(); });
  // stop() is a no-op until the loop runs, so a service destroyed at once would never end.
  while (!impl_->server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestService::~TestService() {
  {
    std::lock_guard lock(impl_->stop_mutex);
    impl_->stopping = true;
  }
  impl_->stop_cv.notify_all();
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

void TestService::route(const std::string& method, const std::string& path, Reply reply) {
  route(method, path, [reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

void TestService::route(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[{method, path}] = std::move(handler);
}

int TestService::port() const { return impl_->port; }

std::string TestService::base_url() const {
  return std::string(impl_->scheme == Scheme::https ? "https://" : "http://") + impl_->host + ":" +
         std::to_string(impl_->port);
}

std::string TestService::url(std::string_view path) const { return base_url() + std::string(path); }

std::vector<RecordedRequest> TestService::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}

std::vector<RecordedRequest> TestService::requests(std::string_view path) const {
  std::vector<RecordedRequest> out;
  for (auto& r : requests())
    if (r.path == path) out.push_back(std::move(r));
  return out;
}

bool https_available() {
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
  return true;
#else
  return false;
#endif
}

std::filesystem::path TestService::ca_file() {
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
  return test_certificate().cert_file;
#else
  return {};  // no HTTPS service to trust
#endif
}

int closed_port() {
  int port = 0;
  close_socket(bound_socket(port));
  return port;
}

SilentListener::SilentListener() {
  fd_ = bound_socket(port_);
  listen_on(fd_);
}

SilentListener::~SilentListener() { close_socket(fd_); }

std::string make_bytes(std::size_t size, std::uint32_t seed) {
  std::string out(size, '\0');
  std::uint32_t x = seed ? seed : 1;
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

}  // namespace lumikon::test
