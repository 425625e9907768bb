#include "service/proxy/proxy.hpp"

#include <string_view>

// winsock2.h before windows.h, as libcurl's header includes it
#include <winsock2.h>

#include <windows.h>
// after windows.h, which it needs
#include <winhttp.h>

#include "service/limits.hpp"
#include "service/net/curl_handles.hpp"
#include "service/net/url_rules.hpp"

namespace lumikon {
namespace {

std::wstring widen(const std::string& text) {
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0)
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::string narrow(std::wstring_view text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0)
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
  return out;
}

// WinHTTP hands its strings over to be freed with GlobalFree.
struct GlobalText {
  LPWSTR text = nullptr;
  ~GlobalText() {
    if (text != nullptr) GlobalFree(text);
  }
  std::wstring_view view() const {
    return text != nullptr ? std::wstring_view(text) : std::wstring_view();
  }
};

struct InternetHandle {
  HINTERNET handle = nullptr;
  ~InternetHandle() {
    if (handle != nullptr) WinHttpCloseHandle(handle);
  }
};

}  // namespace

ProxyList system_proxy_for(const std::string& url) {
  CurlUrl parsed = parse_url(url);
  if (!parsed) return {};
  const std::string scheme = url_part(parsed.get(), CURLUPART_SCHEME);
  const std::string host = url_part(parsed.get(), CURLUPART_HOST);

  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return {};
  const GlobalText auto_config_url{config.lpszAutoConfigUrl};
  const GlobalText proxy{config.lpszProxy};
  const GlobalText bypass{config.lpszProxyBypass};

  // Automatic detection or a configuration script decide first, as in the browsers; when
  // neither gives an answer the fixed settings below still apply.
  if (config.fAutoDetect || auto_config_url.text != nullptr) {
    InternetHandle session{WinHttpOpen(L"LumikonDownloader", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                       WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)};
    if (session.handle != nullptr) {
      const int wait = static_cast<int>(SYSTEM_PROXY_SCRIPT_TIMEOUT.count());
      WinHttpSetTimeouts(session.handle, wait, wait, wait, wait);
      WINHTTP_AUTOPROXY_OPTIONS options{};
      if (config.fAutoDetect) {
        options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
      }
      if (auto_config_url.text != nullptr) {
        options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = auto_config_url.text;
      }
      options.fAutoLogonIfChallenged = TRUE;
      WINHTTP_PROXY_INFO info{};
      if (WinHttpGetProxyForUrl(session.handle, widen(url).c_str(), &options, &info)) {
        const GlobalText list{info.lpszProxy};
        const GlobalText list_bypass{info.lpszProxyBypass};
        // A script's list comes in its order ("a:1;b:2").
        if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY)
          return proxies_from_list(narrow(list.view()), scheme);
        return {};  // the script says DIRECT
      }
    }
  }
  if (proxy.text == nullptr || proxy_list_bypasses(narrow(bypass.view()), host)) return {};
  return proxies_from_list(narrow(proxy.view()), scheme);
}

}  // namespace lumikon
