#include "desktop/explorer_win32.hpp"

#include <objbase.h>
#include <shlobj.h>
#include <windows.h>

namespace lumikon {

bool select_in_explorer(const std::filesystem::path& file) {
  // The shell's call needs COM on this thread; the window's thread usually has it already, and
  // each successful initialisation, including "already done", is balanced.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  bool shown = false;
  if (PIDLIST_ABSOLUTE item = ILCreateFromPathW(file.c_str())) {
    shown = SUCCEEDED(SHOpenFolderAndSelectItems(item, 0, nullptr, 0));
    ILFree(item);
  }
  if (SUCCEEDED(com)) CoUninitialize();
  return shown;
}

}  // namespace lumikon
