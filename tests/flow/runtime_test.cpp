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

// The DT_NEEDED entries of an ELF file of one class (32- or 64-bit, in the
// byte order of the machine reading it), read through its section headers;
// empty when the file is not one.
template <typename Header, typename Section, typename Dynamic>
std::vector<std::string> NeededOfClass(const std::vector<char>& file) {
  std::vector<std::string> needed;
  Header header;
  if (file.size() < sizeof header) return needed;
  std::memcpy(&header, file.data(), sizeof header);
  auto section = [&](size_t index) {
    Section s;
    std::memcpy(&s, file.data() + header.e_shoff + index * header.e_shentsize, sizeof s);
    return s;
  };
  for (size_t i = 0; i < header.e_shnum; ++i) {
    Section dynamic = section(i);
    if (dynamic.sh_type != SHT_DYNAMIC) continue;
    Section strings = section(dynamic.sh_link);
    for (size_t at = 0; at + sizeof(Dynamic) <= dynamic.sh_size; at += sizeof(Dynamic)) {
      Dynamic entry;
      std::memcpy(&entry, file.data() + dynamic.sh_offset + at, sizeof entry);
      if (entry.d_tag == DT_NEEDED)
        needed.emplace_back(file.data() + strings.sh_offset + entry.d_un.d_val);
    }
  }
  return needed;
}

// The program may be built for a 32-bit machine as well.
std::vector<std::string> NeededLibraries(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (file.size() < EI_NIDENT || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0) return {};
  switch (file[EI_CLASS]) {
    case ELFCLASS64: return NeededOfClass<Elf64_Ehdr, Elf64_Shdr, Elf64_Dyn>(file);
    case ELFCLASS32: return NeededOfClass<Elf32_Ehdr, Elf32_Shdr, Elf32_Dyn>(file);
    default: return {};
  }
}

// On ARM the stack protector's canary, __stack_chk_guard, lives in the C
// library's dynamic loader, which a hardened build then names as well.
TEST(Runtime, TheProgramNeedsOnlyTheCLibrary) {
  std::vector<std::string> needed = NeededLibraries(TINTWELL_BINARY);
  ASSERT_FALSE(needed.empty()) << "no dynamic section read from " << TINTWELL_BINARY;
  bool libc = false;
  for (const std::string& library : needed) {
    libc = libc || library.rfind("libc.so.", 0) == 0;
    EXPECT_TRUE(library.rfind("libc.so.", 0) == 0 || library.rfind("ld-linux-", 0) == 0) << library;
  }
  EXPECT_TRUE(libc) << "no libc.so among the needed libraries";
}

}  // namespace
