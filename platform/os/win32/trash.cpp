/*
 * Moves a file or folder to the recycle bin through the shell. SystemRecycleBin hands out one
 * shared object whose Recycle makes the path absolute, checks that its drive has a bin and only
 * then deletes; a failure returns false with the reason in error.
 */
#include "platform/os/trash.h"

#include <windows.h>

#include <shellapi.h>

#include <string>

namespace larkmoor::os {
namespace {

std::string Narrow(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size : 0, '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

class ShellRecycleBin final : public RecycleBin {
 public:
  bool Recycle(const std::filesystem::path& item, std::string& error) override {
    std::error_code ec;
    // The shell needs a full path here: given a bare file name it deletes for good even with
    // FOF_ALLOWUNDO. The drive's root is taken from it too.
    const std::wstring absolute = std::filesystem::absolute(item, ec).wstring();
    if (ec) {
      error = "cannot recycle " + Narrow(item.wstring()) + ": not a usable path";
      return false;
    }
    // With FOF_ALLOWUNDO the shell deletes for good, without asking under FOF_NOCONFIRMATION,
    // where the drive has no recycle bin (network shares, some removable drives): ask first.
    const std::wstring root = std::filesystem::path(absolute).root_path().wstring();
    SHQUERYRBINFO info{};
    info.cbSize = sizeof info;
    if (FAILED(SHQueryRecycleBinW(root.c_str(), &info))) {
      error = "no recycle bin on the drive of " + Narrow(absolute);
      return false;
    }
    std::wstring from = absolute;
    from.push_back(L'\0');  // the list ends with two nulls
    SHFILEOPSTRUCTW op{};
    op.wFunc = FO_DELETE;
    // c_str() supplies the second null after the one pushed above.
    op.pFrom = from.c_str();
    op.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI;
    const int result = SHFileOperationW(&op);
    // The call can return 0 although the operation was aborted, so both are checked.
    if (result != 0 || op.fAnyOperationsAborted) {
      error = "recycling " + Narrow(absolute) + " failed (" + std::to_string(result) + ")";
      return false;
    }
    return true;
  }
};

}  // namespace

RecycleBin& SystemRecycleBin() {
  static ShellRecycleBin bin;
  return bin;
}

}  // namespace larkmoor::os
