#include "service/proxy/proxy_budget.hpp"

#include <algorithm>
#include <map>
#include <mutex>

namespace lumikon {
namespace {

std::mutex marks_mutex;

// Each unreachable proxy, with when its mark runs out. Never destroyed: a worker may still ask
// while the process exits.
std::map<std::string, ProxyClock::time_point>& marks() {
  static auto* const kept = new std::map<std::string, ProxyClock::time_point>;
  return *kept;
}

}  // namespace

std::vector<std::string> proxies_to_try(const std::vector<std::string>& listed,
                                        ProxyClock::time_point now) {
  const std::lock_guard lock(marks_mutex);
  std::vector<std::string> chosen, unreachable;
  std::size_t proxies = 0;
  bool direct = false;
  for (const std::string& entry : listed) {
    if (std::find(chosen.begin(), chosen.end(), entry) != chosen.end() ||
        std::find(unreachable.begin(), unreachable.end(), entry) != unreachable.end())
      continue;
    if (entry.empty()) {
      chosen.push_back(entry);
      direct = true;
      continue;
    }
    if (proxies == MAX_PROXIES_TRIED) continue;
    const auto mark = marks().find(entry);
    if (mark != marks().end() && now < mark->second) {
      mark->second = now + DEAD_PROXY_MEMORY;
      unreachable.push_back(entry);
      continue;
    }
    if (mark != marks().end()) marks().erase(mark);
    chosen.push_back(entry);
    ++proxies;
  }
  if (proxies == 0 && !direct) {
    if (unreachable.size() > MAX_PROXIES_TRIED) unreachable.resize(MAX_PROXIES_TRIED);
    return unreachable;
  }
  return chosen;
}

void note_unreachable_proxy(const std::string& proxy, ProxyClock::time_point now) {
  if (proxy.empty()) return;
  const std::lock_guard lock(marks_mutex);
  marks()[proxy] = now + DEAD_PROXY_MEMORY;
}

void forget_unreachable_proxies() {
  const std::lock_guard lock(marks_mutex);
  marks().clear();
}

}  // namespace lumikon
