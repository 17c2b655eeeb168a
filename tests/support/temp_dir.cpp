/*
 * Makes a uniquely named directory under the system's temporary path, opens it through the DOS
 * file layer, and removes it with all it holds on destruction. The helpers work on full paths with
 * plain system calls, apart from the DosFs under test, so a fault set there does not touch them.
 */
#include "support/temp_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "sample_target.h"

namespace tintwell::test_support {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tintwell-XXXXXX").string();
  // mkdtemp replaces the six X characters in the string itself, so pattern holds the real path
  // afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  if (!DosOpenDirectory(fs_, path_.c_str())) throw std::runtime_error("cannot open " + path_);
}

TempDir::~TempDir() {
  DosCloseDirectory(fs_);
  std::error_code ignored;
  // Read-only entries inside must not stop the clean-up.
  for (auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
    std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(path_, ignored);
}

void TempDir::Write(const std::string& name, const std::vector<uint8_t>& bytes, unsigned mode) {
  std::string full = *this / name;
  // An earlier read-only file of this name would refuse the write. Where there is none, the call
  // fails and that is ignored.
  chmod(full.c_str(), 0644);
  if (!sample::WriteFile(full, bytes)) throw std::runtime_error("cannot write " + full);
  chmod(full.c_str(), mode);
}

std::vector<uint8_t> TempDir::Read(const std::string& name) const {
  return sample::ReadFile(*this / name);
}

void TempDir::Link(const std::string& existing, const std::string& name) {
  if (link((*this / existing).c_str(), (*this / name).c_str()) != 0) {
    throw std::runtime_error("cannot link " + name);
  }
}

bool TempDir::Exists(const std::string& name) const {
  struct stat facts {};
  // lstat does not follow links, so a symbolic link counts even when its target is gone.
  return lstat((*this / name).c_str(), &facts) == 0;
}

unsigned TempDir::Mode(const std::string& name) const {
  struct stat facts {};
  lstat((*this / name).c_str(), &facts);
  return facts.st_mode & 07777;
}

std::vector<std::string> TempDir::Entries() const {
  std::vector<std::string> names;
  for (auto& entry : std::filesystem::directory_iterator(path_)) {
    names.push_back(entry.path().filename().string());
  }
  // The order in which a directory is listed is unspecified; sorting lets tests compare whole
  // lists.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tintwell::test_support
