#include "terminal/terminal_kind.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "base/posix_io.h"

namespace tintwell {
namespace {

constexpr int kLegacyMagic = 0432;     // numbers of 16 bits
constexpr int kExtendedMagic = 01036;  // numbers of 32 bits
constexpr size_t kCursorAddress = 10;  // cup, among the string capabilities

// Terminals known to have no cursor addressing, for systems without a
// terminfo entry for them (or with entries in a database this can't read).
constexpr const char* kWithoutAddressing[] = {
    "dumb", "emacs", "glasstty", "lpr", "printer", "unknown", "tty33", "tty35", "tty37", "tty43",
};

int Get16(const uint8_t* at) {
  int value = at[0] | at[1] << 8;
  return value >= 0x8000 ? value - 0x10000 : value;
}

// An entry's largest size, as the format allows.
uint8_t entryBytes[32768];

size_t ReadEntry(const char* path) {
  // A named pipe in the database must not hold up the start: opened
  // without waiting, and read only when it is a plain file.
  int fd = base::OpenFd(path, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return 0;
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    return 0;
  }
  bool failed = false;
  const size_t length = base::ReadUpTo(fd, entryBytes, sizeof entryBytes, failed);
  close(fd);
  return length;
}

// The entry for term under directory, in the letter-named subdirectory or
// in the hexadecimal one that case-insensitive file systems use.
Addressing LookIn(const char* directory, size_t directoryLength, const char* term) {
  if (directoryLength == 0) return Addressing::Unknown;
  char path[4096];
  int width = static_cast<int>(directoryLength);
  auto first = static_cast<unsigned char>(term[0]);
  for (int form = 0; form < 2; ++form) {
    int written =
        form == 0 ? std::snprintf(path, sizeof path, "%.*s/%c/%s", width, directory, first, term)
                  : std::snprintf(path, sizeof path, "%.*s/%02x/%s", width, directory,
                                  static_cast<unsigned>(first), term);
    if (written <= 0 || static_cast<size_t>(written) >= sizeof path) continue;
    size_t length = ReadEntry(path);
    if (length == 0) continue;
    Addressing found = EntryAddressing(entryBytes, length);
    if (found != Addressing::Unknown) return found;
  }
  return Addressing::Unknown;
}

// Each directory of a colon-separated list; an empty one stands for the
// system's own.
Addressing LookInList(const char* list, const char* term) {
  const char* at = list;
  for (;;) {
    const char* end = std::strchr(at, ':');
    size_t length = end != nullptr ? static_cast<size_t>(end - at) : std::strlen(at);
    Addressing found =
        length == 0 ? LookIn("/usr/share/terminfo", 19, term) : LookIn(at, length, term);
    if (found != Addressing::Unknown) return found;
    if (end == nullptr) return Addressing::Unknown;
    at = end + 1;
  }
}

}  // namespace

Addressing EntryAddressing(const uint8_t* entry, size_t length) {
  if (length < 12) return Addressing::Unknown;
  int magic = Get16(entry);
  if (magic != kLegacyMagic && magic != kExtendedMagic) return Addressing::Unknown;
  int names = Get16(entry + 2);
  int booleans = Get16(entry + 4);
  int numbers = Get16(entry + 6);
  int strings = Get16(entry + 8);
  if (names < 0 || booleans < 0 || numbers < 0 || strings < 0) return Addressing::Unknown;
  size_t numberSize = magic == kExtendedMagic ? 4 : 2;
  size_t at = 12 + static_cast<size_t>(names) + static_cast<size_t>(booleans);
  at += at % 2;  // the numbers start on an even byte
  at += static_cast<size_t>(numbers) * numberSize;
  if (static_cast<size_t>(strings) <= kCursorAddress) return Addressing::No;
  size_t offset = at + 2 * kCursorAddress;
  if (offset + 2 > length) return Addressing::Unknown;
  // -1: absent, -2: cancelled; either way no cursor addressing.
  return Get16(entry + offset) >= 0 ? Addressing::Yes : Addressing::No;
}

bool CanShowScreen(const char* term, const char* terminfo, const char* terminfoDirs,
                   const char* home) {
  if (term == nullptr || term[0] == '\0') return true;
  // A name that would lead out of the terminfo directories is no terminal's.
  bool lookup = std::strchr(term, '/') == nullptr && std::strcmp(term, "..") != 0 &&
                std::strcmp(term, ".") != 0;
  Addressing found = Addressing::Unknown;
  // The search order of the curses library.
  if (lookup && terminfo != nullptr && terminfo[0] != '\0') {
    found = LookIn(terminfo, std::strlen(terminfo), term);
  }
  if (lookup && found == Addressing::Unknown && home != nullptr && home[0] != '\0') {
    char directory[4096];
    int written = std::snprintf(directory, sizeof directory, "%s/.terminfo", home);
    if (written > 0 && static_cast<size_t>(written) < sizeof directory) {
      found = LookIn(directory, static_cast<size_t>(written), term);
    }
  }
  if (lookup && found == Addressing::Unknown && terminfoDirs != nullptr &&
      terminfoDirs[0] != '\0') {
    found = LookInList(terminfoDirs, term);
  }
  for (const char* directory : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo",
                                "/usr/share/lib/terminfo", "/usr/lib/terminfo"}) {
    if (!lookup || found != Addressing::Unknown) break;
    found = LookIn(directory, std::strlen(directory), term);
  }
  if (found != Addressing::Unknown) return found == Addressing::Yes;
  for (const char* name : kWithoutAddressing) {
    if (std::strcmp(term, name) == 0) return false;
  }
  return true;
}

}  // namespace tintwell
