// A scratch directory per test, opened as the program's current directory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "target/dos_files.h"

namespace tintwell::test_support {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  DosFs& fs() { return fs_; }

  void Write(const std::string& name, const std::vector<uint8_t>& bytes, unsigned mode = 0644);
  std::vector<uint8_t> Read(const std::string& name) const;
  // A second name for an existing file.
  void Link(const std::string& existing, const std::string& name);
  bool Exists(const std::string& name) const;
  unsigned Mode(const std::string& name) const;
  // The directory's entries, sorted, without . and ..
  std::vector<std::string> Entries() const;

 private:
  std::string path_;
  DosFs fs_;
};

}  // namespace tintwell::test_support
