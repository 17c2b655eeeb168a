// The built program loads the C library and nothing else: no C++ runtime to
// find, map and initialise before the first frame.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The DT_NEEDED entries of a 64-bit ELF file, read through its section
// headers; empty when the file is not one.
std::vector<std::string> NeededLibraries(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> needed;
  Elf64_Ehdr header;
  if (file.size() < sizeof header) return needed;
  std::memcpy(&header, file.data(), sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) {
    return needed;
  }
  auto section = [&](size_t index) {
    Elf64_Shdr s;
    std::memcpy(&s, file.data() + header.e_shoff + index * header.e_shentsize, sizeof s);
    return s;
  };
  for (size_t i = 0; i < header.e_shnum; ++i) {
    Elf64_Shdr dynamic = section(i);
    if (dynamic.sh_type != SHT_DYNAMIC) continue;
    Elf64_Shdr strings = section(dynamic.sh_link);
    for (size_t at = 0; at + sizeof(Elf64_Dyn) <= dynamic.sh_size; at += sizeof(Elf64_Dyn)) {
      Elf64_Dyn entry;
      std::memcpy(&entry, file.data() + dynamic.sh_offset + at, sizeof entry);
      if (entry.d_tag == DT_NEEDED)
        needed.emplace_back(file.data() + strings.sh_offset + entry.d_un.d_val);
    }
  }
  return needed;
}

TEST(Runtime, TheProgramNeedsOnlyTheCLibrary) {
  std::vector<std::string> needed = NeededLibraries(TINTWELL_BINARY);
  ASSERT_FALSE(needed.empty()) << "no dynamic section read from " << TINTWELL_BINARY;
  for (const std::string& library : needed) {
    EXPECT_EQ(library.rfind("libc.so.", 0), 0u) << library;
  }
}

}  // namespace
