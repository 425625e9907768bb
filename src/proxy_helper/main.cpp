// lumikon-proxy-lookup URL: the desktop's proxies for URL, as libproxy reads them (GNOME's or
// KDE's settings, a PAC script fetched and run), one a line on the standard output, at most
// MAX_PROXY_ENTRIES of them. A PAC script comes from the network and runs inside libproxy, so
// the downloader asks it from this process of its own, started per lookup with caps on its
// memory and time, and reads what it prints as untrusted.
#include <cstdio>
#include <cstring>

#include <proxy.h>

#include "service/limits.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: lumikon-proxy-lookup URL\n", stderr);
    return 2;
  }
  pxProxyFactory* factory = px_proxy_factory_new();
  if (factory == nullptr) return 1;
  char** proxies = px_proxy_factory_get_proxies(factory, argv[1]);
  if (proxies == nullptr) return 1;
  std::size_t written = 0;
  for (char** entry = proxies; *entry != nullptr && written < lumikon::MAX_PROXY_ENTRIES; ++entry) {
    // A line break inside an entry would read as two.
    if (std::strchr(*entry, '\n') != nullptr) continue;
    std::fputs(*entry, stdout);
    std::fputc('\n', stdout);
    ++written;
  }
  // Not freed, nor the factory: the process ends here, and libproxy's teardown of its script
  // engine is where it has been seen to hang.
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}
