// The scratch directory on Windows: a read-only mode is the read-only
// attribute, the one permission Windows keeps for DOS.
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "sample_target.h"
#include "support/temp_dir.h"

namespace tintwell::test_support {
namespace {

// UTF-8 never gives more UTF-16 units than it has bytes, so size + 1 leaves room for the
// terminator. The length of -1 makes n count that terminator too, hence n - 1. A failed conversion
// gives an empty string.
std::wstring Wide(const std::string& text) {
  std::wstring wide(text.size() + 1, L'\0');
  int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), int(wide.size()));
  wide.resize(n > 0 ? size_t(n - 1) : 0);
  return wide;
}

// One UTF-16 unit needs at most three UTF-8 bytes, and a surrogate pair takes four for its two
// units, so three a unit plus the terminator is enough.
std::string Narrow(const std::wstring& wide) {
  std::string text(wide.size() * 3 + 1, '\0');
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, text.data(), int(text.size()), nullptr,
                              nullptr);
  text.resize(n > 0 ? size_t(n - 1) : 0);
  return text;
}

}  // namespace

TempDir::TempDir() {
  // Shared by all directories of this process, so each attempt takes a new number. A name left by
  // an earlier process with the same id is passed over; any other error throws, as trying on could
  // loop for ever.
  static unsigned counter = 0;
  std::filesystem::path base = std::filesystem::temp_directory_path();
  for (;;) {
    std::filesystem::path candidate = base / ("tintwell-" + std::to_string(GetCurrentProcessId()) +
                                              "-" + std::to_string(counter++));
    if (CreateDirectoryW(candidate.wstring().c_str(), nullptr) != 0) {
      path_ = Narrow(candidate.wstring());
      break;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) throw std::runtime_error("cannot make a directory");
  }
  if (!DosOpenDirectory(fs_, path_.c_str())) throw std::runtime_error("cannot open " + path_);
}

TempDir::~TempDir() {
  DosCloseDirectory(fs_);
  std::error_code ignored;
  // Read-only, hidden and system entries must not stop the clean-up.
  for (auto& entry : std::filesystem::directory_iterator(Wide(path_), ignored)) {
    SetFileAttributesW(entry.path().wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  std::filesystem::remove_all(Wide(path_), ignored);
}

void TempDir::Write(const std::string& name, const std::vector<uint8_t>& bytes, unsigned mode) {
  std::string full = *this / name;
  // A read-only or hidden file would refuse to be overwritten. The result is ignored, since the
  // file may not exist yet.
  SetFileAttributesW(Wide(full).c_str(), FILE_ATTRIBUTE_NORMAL);
  if (!sample::WriteFile(full, bytes)) throw std::runtime_error("cannot write " + full);
  // Only the owner's write bit counts: 0444 lacks 0200 and gives a read-only file, 0644 has it and
  // stays writable.
  if ((mode & 0200) == 0) SetFileAttributesW(Wide(full).c_str(), FILE_ATTRIBUTE_READONLY);
}

std::vector<uint8_t> TempDir::Read(const std::string& name) const {
  return sample::ReadFile(*this / name);
}

void TempDir::Link(const std::string& existing, const std::string& name) {
  // CreateHardLinkW takes the new name first, the reverse of POSIX link.
  if (CreateHardLinkW(Wide(*this / name).c_str(), Wide(*this / existing).c_str(), nullptr) == 0) {
    throw std::runtime_error("cannot link " + name);
  }
}

bool TempDir::Exists(const std::string& name) const {
  return GetFileAttributesW(Wide(*this / name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

unsigned TempDir::Mode(const std::string& name) const {
  DWORD bits = GetFileAttributesW(Wide(*this / name).c_str());
  return (bits & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0644;
}

std::vector<std::string> TempDir::Entries() const {
  std::vector<std::string> names;
  for (auto& entry : std::filesystem::directory_iterator(Wide(path_))) {
    names.push_back(Narrow(entry.path().filename().wstring()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tintwell::test_support
