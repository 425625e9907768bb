// The attachment services through the seam, their outcomes, and the stream written without them.
#include <shobjidl.h>
#include <urlmon.h>
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/unique_handle.hpp"
#include "service/files/download_mark.hpp"
#include "service/messages.hpp"
#include "service/service_error.hpp"
#include "worker_support.hpp"

namespace lumikon {
namespace {

namespace fs = std::filesystem;
using test::DownloadWorker;
using test::Outcome;
using test::run_worker;

// Stands in for the system's attachment services: records each call and answers Save as told,
// removing the file first where the antivirus would.
class FakeAttachmentServices final : public IAttachmentExecute {
 public:
  HRESULT save_result = S_OK;
  bool remove_on_save = false;
  std::vector<std::wstring> calls;
  GUID client{};

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override {
    if (id != IID_IUnknown && id != IID_IAttachmentExecute) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = static_cast<IAttachmentExecute*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }

  HRESULT STDMETHODCALLTYPE SetClientTitle(LPCWSTR) override { return record(L"SetClientTitle"); }
  HRESULT STDMETHODCALLTYPE SetClientGuid(REFGUID guid) override {
    client = guid;
    return record(L"SetClientGuid");
  }
  HRESULT STDMETHODCALLTYPE SetLocalPath(LPCWSTR path) override {
    local_path = path;
    return record(L"SetLocalPath " + std::wstring(path));
  }
  HRESULT STDMETHODCALLTYPE SetFileName(LPCWSTR) override { return record(L"SetFileName"); }
  HRESULT STDMETHODCALLTYPE SetSource(LPCWSTR source) override {
    return record(L"SetSource " + std::wstring(source));
  }
  HRESULT STDMETHODCALLTYPE SetReferrer(LPCWSTR) override { return record(L"SetReferrer"); }
  HRESULT STDMETHODCALLTYPE CheckPolicy() override { return record(L"CheckPolicy"); }
  HRESULT STDMETHODCALLTYPE Prompt(HWND, ATTACHMENT_PROMPT, ATTACHMENT_ACTION*) override {
    return record(L"Prompt");
  }
  HRESULT STDMETHODCALLTYPE Save() override {
    record(L"Save");
    if (remove_on_save) DeleteFileW(local_path.c_str());
    return save_result;
  }
  HRESULT STDMETHODCALLTYPE Execute(HWND, LPCWSTR, HANDLE*) override { return record(L"Execute"); }
  HRESULT STDMETHODCALLTYPE SaveWithUI(HWND) override { return record(L"SaveWithUI"); }
  HRESULT STDMETHODCALLTYPE ClearClientState() override { return record(L"ClearClientState"); }

  ULONG references = 1;  // the test's own

 private:
  HRESULT record(std::wstring call) {
    calls.push_back(std::move(call));
    return S_OK;
  }
  std::wstring local_path;
};

std::string narrow(const std::wstring& text) {
  return std::string(text.begin(), text.end());  // the paths here are ASCII
}

std::string read_stream(const fs::path& stream) {
  const WinHandle handle(CreateFileW(stream.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle) return "<error " + std::to_string(GetLastError()) + ">";
  char buffer[1024];
  DWORD read = 0;
  ReadFile(handle.get(), buffer, sizeof buffer, &read, nullptr);
  return std::string(buffer, read);
}

class AttachmentServices : public DownloadWorker {
 protected:
  ServiceEnvironment env_with(FakeAttachmentServices& fake) const {
    ServiceEnvironment e = env();
    e.hooks.attachment_services = [&fake]() -> IAttachmentExecute* {
      fake.AddRef();
      return &fake;
    };
    return e;
  }
};

TEST_F(AttachmentServices, HandTheFileToTheServicesAndHeedTheirAnswer) {
  struct Row {
    const char* what;
    HRESULT save_result;
    bool remove_on_save;
    const char* details;  // null: the download completes
  };
  const Row table[] = {
      {"saved", S_OK, false, nullptr},
      {"blocked by policy", INET_E_SECURITY_PROBLEM, false, "0x800C000E: blocked by policy"},
      {"found infected", E_FAIL, false, "0x80004005: found infected"},
      {"removed by the scan", S_OK, true, "0x00000000: the file is gone"},
      {"removed and refused", E_FAIL, true, "0x80004005: the file is gone"},
      {"another failure leaves the file", E_ACCESSDENIED, false, nullptr},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.what);
    fs::create_directories(downloads());
    const fs::path file = downloads() / "Setup.exe";
    test::write_file(file, "MZ");
    FakeAttachmentServices fake;
    fake.save_result = row.save_result;
    fake.remove_on_save = row.remove_on_save;
    const std::string origin = "https://files.example:8443/";
    if (row.details) {
      try {
        mark_as_downloaded(env_with(fake), file, origin);
        ADD_FAILURE() << "no error";
      } catch (const UserFacingError& e) {
        EXPECT_EQ(std::string(e.what()), MSG_PROTECTION_REFUSED);
        EXPECT_EQ(e.details(), std::string("IAttachmentExecute::Save ") + row.details);
      }
    } else {
      EXPECT_NO_THROW(mark_as_downloaded(env_with(fake), file, origin));
    }
    const std::vector<std::wstring> expected = {L"SetClientGuid", L"SetLocalPath " + file.wstring(),
                                                L"SetSource https://files.example:8443/", L"Save"};
    EXPECT_EQ(fake.calls, expected);
    EXPECT_NE(fake.client, GUID_NULL) << "the program's own client";
    EXPECT_EQ(fake.references, 1u) << "the service's reference is given back";
    fs::remove(file);
  }
}

// Through the whole download: the services learn only the origin, and a refusal means no
// completion report.
TEST_F(AttachmentServices, ARefusedFileIsNotReportedComplete) {
  struct Row {
    const char* what;
    HRESULT save_result;
    bool completes;
  };
  const Row table[] = {{"saved", S_OK, true}, {"blocked", INET_E_SECURITY_PROBLEM, false}};
  for (const Row& row : table) {
    SCOPED_TRACE(row.what);
    test::Sandbox box;
    test::TestService files;
    files.route("POST", "/api/complete", test::Reply::json(200, "{}"));
    const std::string body = test::make_bytes(5000);
    files.route("GET", "/files/setup", test::Reply::file(body));
    FakeAttachmentServices fake;
    fake.save_result = row.save_result;
    ServiceEnvironment e = test::make_env(files.base_url(), box.root());
    e.hooks.attachment_services = [&fake]() -> IAttachmentExecute* {
      fake.AddRef();
      return &fake;
    };
    const Outcome out =
        run_worker(e, descriptor(files.url("/files/setup?ticket=SECRET"), body.size(), body));
    ASSERT_EQ(fake.calls.size(), 4u);
    EXPECT_EQ(narrow(fake.calls[2]), "SetSource " + files.url("/"));
    EXPECT_EQ(out.saved.has_value(), row.completes) << out.error.value_or("");
    EXPECT_EQ(files.requests("/api/complete").size(), row.completes ? 1u : 0u);
    if (!row.completes) {
      EXPECT_EQ(out.error.value_or(""), MSG_PROTECTION_REFUSED);
      EXPECT_NE(out.details.find("blocked by policy"), std::string::npos) << out.details;
    }
  }
}

// Whether the volume here keeps named streams, as the volume itself says.
bool keeps_streams(const fs::path& file) {
  const WinHandle handle(CreateFileW(file.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD flags = 0;
  const BOOL known =
      GetVolumeInformationByHandleW(handle.get(), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0);
  return known && (flags & FILE_NAMED_STREAMS) != 0;
}

// Without the services the program writes what they would have written.
TEST_F(AttachmentServices, WithoutThemTheZoneIdentifierStreamIsWritten) {
  fs::create_directories(downloads());
  const fs::path file = downloads() / "Setup.exe";
  test::write_file(file, "MZ");
  ServiceEnvironment e = env();
  e.hooks.attachment_services = []() -> IAttachmentExecute* { return nullptr; };
  ASSERT_NO_THROW(mark_as_downloaded(e, file, "https://files.example:8443/"));
  // The file itself is untouched and nothing else appeared beside it: Wine, whose volumes keep
  // no streams, would otherwise make "Setup.exe:Zone.Identifier" a second file.
  EXPECT_EQ(test::read_file(file), "MZ");
  EXPECT_EQ(test::entries(downloads()), std::vector<std::string>{"Setup.exe"});
  if (!keeps_streams(file)) GTEST_SKIP() << "this volume keeps no named streams";
  fs::path stream = file;
  stream += ":Zone.Identifier";
  EXPECT_EQ(read_stream(stream),
            "[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=https://files.example:8443/\r\n");
}

}  // namespace
}  // namespace lumikon
