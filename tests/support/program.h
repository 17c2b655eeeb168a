// The built program as the tests start it. Built for another processor, it
// runs under the build's emulator (qemu's user mode, with the cross C
// library as its root), since the machine may not start such binaries by
// itself. TINTWELL_EMULATOR holds its words, space-separated, or nothing.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#ifndef TINTWELL_EMULATOR
#define TINTWELL_EMULATOR ""
#endif

namespace tintwell::test_support {

// The words that start the program: the emulator's, then the binary.
inline std::vector<std::string> ProgramWords(const std::string& binary = TINTWELL_BINARY) {
  std::vector<std::string> words;
  const std::string emulator = TINTWELL_EMULATOR;
  for (size_t start = 0; start < emulator.size();) {
    size_t end = emulator.find(' ', start);
    if (end == std::string::npos) end = emulator.size();
    if (end > start) words.push_back(emulator.substr(start, end - start));
    start = end + 1;
  }
  words.push_back(binary);
  return words;
}

// Whether the program runs under an emulator, which /proc shows in its
// place: the signal handlers there are the emulator's, not the program's.
inline bool ProgramEmulated() { return TINTWELL_EMULATOR[0] != '\0'; }

// The same as the start of a shell command (the paths hold no spaces).
inline std::string ProgramCommand() {
  std::string command;
  for (const std::string& word : ProgramWords()) command += (command.empty() ? "" : " ") + word;
  return command;
}

// Replaces this process with the program and its arguments, with argv[0]
// "tintwell" when it runs by itself; returns only if that fails.
inline void ExecProgram(const std::vector<std::string>& args,
                        const std::string& binary = TINTWELL_BINARY) {
  const std::vector<std::string> words = ProgramWords(binary);
  std::vector<const char*> argv;
  for (const std::string& word : words) argv.push_back(word.c_str());
  if (words.size() == 1) argv[0] = "tintwell";
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  execv(words[0].c_str(), const_cast<char* const*>(argv.data()));
}

// A copy of the program in a scratch directory of its own that every user
// may enter, for a run as another user: the build tree may lie where only
// its owner reaches (a clone under a private directory). Empty path() when
// the copy could not be made.
class SharedProgram {
 public:
  SharedProgram() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tintwell-program-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    const std::string copy = dir_ + "/tintwell";
    std::error_code failed;
    std::filesystem::copy_file(TINTWELL_BINARY, copy, failed);
    if (!failed && chmod(dir_.c_str(), 0755) == 0 && chmod(copy.c_str(), 0755) == 0) path_ = copy;
  }
  ~SharedProgram() {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  SharedProgram(const SharedProgram&) = delete;
  SharedProgram& operator=(const SharedProgram&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string dir_;
  std::string path_;
};

}  // namespace tintwell::test_support
