// The attachment services, as browsers use them: the antivirus scans the saved file and the
// Zone.Identifier stream records that it came from the internet, so SmartScreen checks the
// program when it is first run.
#include <shobjidl.h>
#include <urlmon.h>
#include <windows.h>

#include <memory>
#include <string>
#include <system_error>

#include "common/decimal.hpp"
#include "common/unique_handle.hpp"
#include "service/files/download_mark.hpp"
#include "service/messages.hpp"
#include "service/service_error.hpp"
#include "service/support_log/support_log.hpp"

namespace lumikon {
namespace fs = std::filesystem;

namespace {

// The program's own client, by which the attachment services keep its settings apart.
constexpr GUID CLIENT_GUID = {
    0xd99f5dfc, 0x8937, 0x47a6, {0xba, 0x91, 0xb0, 0x9e, 0xce, 0xa6, 0x5b, 0x76}};

struct ComRelease {
  void operator()(IUnknown* object) const { object->Release(); }
};
using AttachmentService = std::unique_ptr<IAttachmentExecute, ComRelease>;

// COM on the worker thread for as long as the service is used.
class ComApartment {
 public:
  ComApartment() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~ComApartment() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

 private:
  HRESULT result_;
};

std::wstring widen(const std::string& text) {
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0)
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::string hresult_text(HRESULT result) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text = "0x";
  for (int shift = 28; shift >= 0; shift -= 4)
    text += digits[(static_cast<unsigned long>(result) >> shift) & 0xF];
  return text;
}

AttachmentService system_service() {
  IAttachmentExecute* service = nullptr;
  const HRESULT made = CoCreateInstance(CLSID_AttachmentServices, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IAttachmentExecute, reinterpret_cast<void**>(&service));
  // Wine has none (0x80040154, class not registered): the stream is written instead.
  if (FAILED(made)) return nullptr;
  return AttachmentService(service);
}

// True when the file's volume keeps named streams. FAT and some network shares do not, and
// Wine takes "name:stream" for a second file beside the first.
bool keeps_streams(const fs::path& file) {
  const WinHandle handle(CreateFileW(file.c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle) return false;
  DWORD flags = 0;
  const BOOL known =
      GetVolumeInformationByHandleW(handle.get(), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0);
  return known && (flags & FILE_NAMED_STREAMS) != 0;
}

// What the attachment services would have written, for a system without them.
void write_zone_identifier(const ServiceEnvironment& env, const fs::path& file,
                           const std::string& origin) {
  // Without streams the file goes unmarked, as a browser's would on such a volume.
  if (!keeps_streams(file)) return;
  std::wstring stream = file.wstring();
  stream += L":Zone.Identifier";
  WinHandle handle(CreateFileW(stream.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle) {
    log_event(env, "download mark: Zone.Identifier: error " + decimal(GetLastError()));
    return;
  }
  std::string body = "[ZoneTransfer]\r\nZoneId=3\r\n";
  if (!origin.empty()) body += "HostUrl=" + origin + "\r\n";
  DWORD written = 0;
  const BOOL wrote =
      WriteFile(handle.get(), body.data(), static_cast<DWORD>(body.size()), &written, nullptr);
  const DWORD error = wrote ? 0 : GetLastError();
  handle.reset();
  if (!wrote || written != body.size())
    log_event(env, "download mark: Zone.Identifier: write error " + decimal(error));
}

[[noreturn]] void refuse(std::string details) {
  throw UserFacingError(MSG_PROTECTION_REFUSED, std::move(details));
}

}  // namespace

void mark_as_downloaded(const ServiceEnvironment& env, const fs::path& file,
                        const std::string& origin) {
  const ComApartment apartment;
  AttachmentService service(env.hooks.attachment_services ? env.hooks.attachment_services()
                                                          : system_service().release());
  if (!service) {
    write_zone_identifier(env, file, origin);
    return;
  }
  HRESULT step = service->SetClientGuid(CLIENT_GUID);
  if (SUCCEEDED(step)) step = service->SetLocalPath(file.wstring().c_str());
  if (SUCCEEDED(step) && !origin.empty()) step = service->SetSource(widen(origin).c_str());
  if (FAILED(step)) {
    log_event(env, "download mark: attachment services: " + hresult_text(step));
    write_zone_identifier(env, file, origin);
    return;
  }
  // The antivirus runs inside Save and may remove the file or leave it blocked.
  const HRESULT saved = service->Save();
  std::error_code ec;
  const bool gone = !fs::exists(file, ec) && !ec;
  if (gone) refuse("IAttachmentExecute::Save " + hresult_text(saved) + ": the file is gone");
  if (saved == INET_E_SECURITY_PROBLEM)
    refuse("IAttachmentExecute::Save " + hresult_text(saved) + ": blocked by policy");
  if (saved == E_FAIL)
    refuse("IAttachmentExecute::Save " + hresult_text(saved) + ": found infected");
  if (FAILED(saved))
    log_event(env, "download mark: IAttachmentExecute::Save " + hresult_text(saved));
}

}  // namespace lumikon
