#include "service/proxy/proxy.hpp"

#include <string>
#include <utility>
#include <vector>

#include <CFNetwork/CFNetwork.h>
#include <CoreFoundation/CoreFoundation.h>

#include "common/decimal.hpp"
#include "service/limits.hpp"

namespace lumikon {
namespace {

// Owns one Core Foundation reference from a Create or Copy function.
class CfRef {
 public:
  explicit CfRef(CFTypeRef ref = nullptr) : ref_(ref) {}
  ~CfRef() {
    if (ref_ != nullptr) CFRelease(ref_);
  }
  CfRef(const CfRef&) = delete;
  CfRef& operator=(const CfRef&) = delete;
  CFTypeRef get() const { return ref_; }
  void reset(CFTypeRef ref) {
    if (ref_ != nullptr) CFRelease(ref_);
    ref_ = ref;
  }

 private:
  CFTypeRef ref_;
};

std::string utf8(CFStringRef text) {
  if (text == nullptr) return {};
  const CFIndex length = CFStringGetLength(text);
  std::string out(
      static_cast<std::size_t>(CFStringGetMaximumSizeForEncoding(length, kCFStringEncodingUTF8)) +
          1,
      '\0');
  if (!CFStringGetCString(text, out.data(), static_cast<CFIndex>(out.size()),
                          kCFStringEncodingUTF8))
    return {};
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

// CFProxyAutoConfigurationResultCallback, on this thread inside CFRunLoopRunInMode: keeps
// the script's answer (nothing on error) and ends the wait.
void on_script_result(void* client, CFArrayRef proxies, CFErrorRef error) {
  auto& result = *static_cast<CfRef*>(client);
  if (error == nullptr && proxies != nullptr) result.reset(CFRetain(proxies));
  CFRunLoopStop(CFRunLoopGetCurrent());
}

// Runs a configuration script (given by its URL, or as its text) for `target` on this
// thread's run loop, in a mode of its own so nothing else runs meanwhile. Null on failure or
// when it takes too long.
CFArrayRef run_script(CFDictionaryRef entry, CFURLRef target) {
  CfRef result;
  CFStreamClientContext context = {0, &result, nullptr, nullptr, nullptr};
  CfRef source;
  const auto script_url =
      static_cast<CFURLRef>(CFDictionaryGetValue(entry, kCFProxyAutoConfigurationURLKey));
  const auto script_text =
      static_cast<CFStringRef>(CFDictionaryGetValue(entry, kCFProxyAutoConfigurationJavaScriptKey));
  if (script_url != nullptr)
    source.reset(
        CFNetworkExecuteProxyAutoConfigurationURL(script_url, target, on_script_result, &context));
  else if (script_text != nullptr)
    source.reset(CFNetworkExecuteProxyAutoConfigurationScript(script_text, target, on_script_result,
                                                              &context));
  if (source.get() == nullptr) return nullptr;
  const CFStringRef mode = CFSTR("com.lumikon.downloader.proxy-script");
  const auto loop_source = static_cast<CFRunLoopSourceRef>(const_cast<void*>(source.get()));
  CFRunLoopAddSource(CFRunLoopGetCurrent(), loop_source, mode);
  const double seconds = static_cast<double>(SYSTEM_PROXY_SCRIPT_TIMEOUT.count()) / 1000.0;
  CFRunLoopRunInMode(mode, seconds, false);
  CFRunLoopRemoveSource(CFRunLoopGetCurrent(), loop_source, mode);
  // A script still running when the wait ends must not call back into a gone frame.
  CFRunLoopSourceInvalidate(loop_source);
  const auto proxies = static_cast<CFArrayRef>(result.get());
  return proxies != nullptr ? static_cast<CFArrayRef>(CFRetain(proxies)) : nullptr;
}

// The usable entries of a list the system gave for `target`, in order, onto `out`: "" for
// DIRECT, and a configuration script's own list in the place of its entry.
void collect(CFArrayRef proxies, CFURLRef target, bool scripts_allowed,
             std::vector<std::string>& out) {
  const CFIndex count = proxies != nullptr ? CFArrayGetCount(proxies) : 0;
  for (CFIndex i = 0; i < count; ++i) {
    const auto entry = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(proxies, i));
    const auto type = static_cast<CFStringRef>(CFDictionaryGetValue(entry, kCFProxyTypeKey));
    if (type == nullptr) continue;
    if (CFEqual(type, kCFProxyTypeNone)) {
      out.emplace_back();
      continue;
    }
    if (CFEqual(type, kCFProxyTypeAutoConfigurationURL) ||
        CFEqual(type, kCFProxyTypeAutoConfigurationJavaScript)) {
      if (!scripts_allowed) continue;
      const CfRef answer(run_script(entry, target));
      if (answer.get() == nullptr) continue;  // the script failed: the next entry, if any
      collect(static_cast<CFArrayRef>(answer.get()), target, false, out);
      continue;
    }
    const char* prefix = nullptr;
    // An "HTTPS proxy" in the system's settings is an HTTP proxy that tunnels https.
    if (CFEqual(type, kCFProxyTypeHTTP) || CFEqual(type, kCFProxyTypeHTTPS))
      prefix = "http://";
    else if (CFEqual(type, kCFProxyTypeSOCKS))
      prefix = "socks5h://";
    if (prefix == nullptr) continue;  // FTP and anything newer do not carry HTTP
    const std::string host =
        utf8(static_cast<CFStringRef>(CFDictionaryGetValue(entry, kCFProxyHostNameKey)));
    if (host.empty()) continue;
    int port = 0;
    const auto number =
        static_cast<CFNumberRef>(CFDictionaryGetValue(entry, kCFProxyPortNumberKey));
    if (number != nullptr) CFNumberGetValue(number, kCFNumberIntType, &port);
    const bool ipv6 = host.find(':') != std::string::npos;
    std::string proxy = prefix + (ipv6 ? "[" + host + "]" : host);
    if (port > 0) proxy += ":" + decimal(port);
    out.push_back(std::move(proxy));
  }
}

}  // namespace

ProxyList system_proxy_for(const std::string& url) {
  const CfRef target(CFURLCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(url.data()),
                                          static_cast<CFIndex>(url.size()), kCFStringEncodingUTF8,
                                          nullptr));
  if (target.get() == nullptr) return {};
  const CfRef settings(CFNetworkCopySystemProxySettings());
  if (settings.get() == nullptr) return {};
  // Applies the exceptions list and "exclude simple host names" for this URL.
  const CfRef proxies(CFNetworkCopyProxiesForURL(static_cast<CFURLRef>(target.get()),
                                                 static_cast<CFDictionaryRef>(settings.get())));
  std::vector<std::string> listed;
  collect(static_cast<CFArrayRef>(proxies.get()), static_cast<CFURLRef>(target.get()), true,
          listed);
  return listed;
}

}  // namespace lumikon
