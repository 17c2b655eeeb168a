/*
 * Walks a FAT directory's 32-byte slots, turns them into Entry values with short and long names,
 * and rewrites single entries in place. NextRaw steps through the slots; NextEntry builds on it,
 * gathering long-name parts in the cursor until their short entry arrives, and the lookups build
 * on NextEntry. They share the one-sector v.buffer, so a raw pointer is good only until another
 * sector is loaded, and a change must be stored before that. The rewrites go back to the index,
 * sector and slot noted during the walk, and LoadEntry checks that the slot still holds the same
 * short name.
 */
#include "fat/directory.h"

#include <cstring>

#include "base/ascii.h"

#include "fat/boot_sector.h"
#include "fat/bytes.h"
#include "fat/fat_table.h"

namespace fat {
namespace {

using base::Upper;

// text[0..length) against a NUL-terminated name, ASCII letters in any case.
bool SameName(const char* name, const char* text, size_t length) {
  // text may be one component inside a longer path, so length alone bounds it and no NUL is
  // expected there.
  size_t i = 0;
  for (; i < length; ++i) {
    if (name[i] == '\0' || Upper(name[i]) != Upper(text[i])) return false;
  }
  // The name has to end here too: "READ" with length 4 does not match "READ.ME".
  return name[i] == '\0';
}

// Rotates the sum right by one bit and adds the next byte, so 0x01 becomes 0x80 before the
// addition. It runs over the 11 bytes as stored on disk, with a leading 0x05 left as it is.
uint8_t Checksum(const uint8_t* name) {
  uint8_t sum = 0;
  for (int i = 0; i < 11; ++i) {
    sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + name[i]);
  }
  return sum;
}

// Drops the padding spaces at the end of each half and sets the dot only when there is an
// extension: "README  TXT" becomes "README.TXT". The longest result is 8 + 1 + 3 characters and a
// NUL, so out needs 13 bytes.
void ShortToText(const uint8_t* raw, char* out) {
  size_t n = 0;
  size_t base = 8;
  while (base > 0 && raw[base - 1] == ' ') --base;
  for (size_t i = 0; i < base; ++i) out[n++] = static_cast<char>(raw[i]);
  size_t ext = 3;
  while (ext > 0 && raw[8 + ext - 1] == ' ') --ext;
  if (ext > 0) {
    out[n++] = '.';
    for (size_t i = 0; i < ext; ++i) out[n++] = static_cast<char>(raw[8 + i]);
  }
  out[n] = '\0';
}

// Appends one to four bytes at n without checking for room; LongToText makes sure that four fit.
void PutUtf8(uint32_t c, char* out, size_t& n) {
  if (c < 0x80) {
    out[n++] = static_cast<char>(c);
  } else if (c < 0x800) {
    out[n++] = static_cast<char>(0xC0 | c >> 6);
    out[n++] = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out[n++] = static_cast<char>(0xE0 | c >> 12);
    out[n++] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out[n++] = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out[n++] = static_cast<char>(0xF0 | c >> 18);
    out[n++] = static_cast<char>(0x80 | (c >> 12 & 0x3F));
    out[n++] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out[n++] = static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The gathered units, up to a NUL, as UTF-8 within kLongNameCapacity.
void LongToText(const uint16_t* units, uint32_t count, char* out) {
  size_t n = 0;
  for (uint32_t i = 0; i < count && units[i] != 0; ++i) {
    uint32_t c = units[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < count && units[i + 1] >= 0xDC00 &&
        units[i + 1] < 0xE000) {
      // Joins a surrogate pair: 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
      // second unit is consumed here as well.
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      // Half a pair has no valid UTF-8 form.
      c = '?';
    }
    // Leaves room for the longest character and the NUL, so a name that is too long is cut between
    // characters, never inside one.
    if (n + 4 >= kLongNameCapacity) break;
    PutUtf8(c, out, n);
  }
  out[n] = '\0';
}

// Parts lie on disk last first, each with 13 units: a three-part name comes as 0x43, 0x02, 0x01.
// The part with 0x40 starts a set, and each later one must carry the next lower number and the
// same checksum. A count of 0 means no usable set, an expect of 0 with a count means a complete
// one.
void TakeLongPart(DirCursor& cursor, const uint8_t* raw) {
  uint8_t order = raw[0];
  uint8_t sequence = order & 0x1F;
  if ((order & 0x40) != 0) {
    // The limit of 20 keeps the units written below index 13 * 20 = 260.
    if ((order & 0xA0) != 0 || sequence == 0 || sequence > 20) {
      cursor.count = 0;
      return;
    }
    cursor.count = 1;
    cursor.expect = static_cast<uint8_t>(sequence - 1);
    cursor.checksum = raw[13];
    for (uint16_t& unit : cursor.units) unit = 0;
  } else {
    // An expect of 0 means the set already reached part 1, so one more part can't belong to it.
    if (cursor.count == 0 || cursor.expect == 0 || order != cursor.expect ||
        raw[13] != cursor.checksum) {
      cursor.count = 0;
      return;
    }
    ++cursor.count;
    --cursor.expect;
  }
  static constexpr uint8_t kUnitOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  uint16_t* units = cursor.units + size_t{13} * (sequence - 1);
  for (int i = 0; i < 13; ++i) units[i] = Le16(raw + kUnitOffsets[i]);
}

// Finds the sector of a slot by its index alone, following the chain from the directory's first
// cluster. With 2048-byte clusters, 64 slots each, index 150 takes two links and leaves 22, which
// is the cluster's second sector. Directory 0 is the fixed root area, which has no chain.
Result EntrySector(Volume& v, uint32_t directory, uint32_t index, uint64_t& sector) {
  if (directory == 0) {
    if (index >= v.rootEntries) return Result::kNotFound;
    sector = v.rootSector + index / kEntriesPerSector;
    return Result::kOk;
  }
  uint32_t perCluster = v.clusterBytes / 32;
  if (index >= kMaxDirEntries) return Result::kNotFound;
  uint32_t cluster = directory;
  if (!IsData(v, cluster)) return Result::kCorrupt;
  for (uint32_t steps = index / perCluster; steps > 0; --steps) {
    uint32_t next = 0;
    Result r = GetFat(v, cluster, next);
    if (r != Result::kOk) return r;
    if (IsEnd(v, next)) return Result::kNotFound;
    if (!IsData(v, next)) return Result::kCorrupt;
    cluster = next;
  }
  sector = ClusterSector(v, cluster) + (index % perCluster) / kEntriesPerSector;
  return Result::kOk;
}

// After this, directory 0 in a cursor can only mean the fixed root of FAT12 or FAT16, and any
// other value is a valid data cluster.
Result StartDirectory(const Volume& v, uint32_t first, DirCursor& cursor) {
  cursor = DirCursor{};
  // A ".." entry names the root with cluster 0, also on FAT32.
  if (first == 0 && v.type == FatType::kFat32) first = v.rootCluster;
  if (first != 0 && !IsData(v, first)) return Result::kCorrupt;
  cursor.directory = first;
  cursor.cluster = first;
  return Result::kOk;
}

// The root has no entry of its own on the disk, so its Entry is made up here, and isRoot keeps the
// renaming calls away from its empty sector and slot.
void MakeRoot(const Volume& v, Entry& out) {
  out = Entry{};
  out.isRoot = true;
  out.attributes = kDirectoryAttribute;
  out.firstCluster = v.type == FatType::kFat32 ? v.rootCluster : 0;
}

// The entry at its slot of v.buffer, as it was found.
bool HoldsEntry(const Volume& v, const Entry& entry) {
  // The stored name goes through TakeShortName first, so that a leading 0x05 compares equal to the
  // 0xE5 an Entry holds.
  const uint8_t* raw = v.buffer + size_t{entry.slot} * 32;
  uint8_t stored[11];
  TakeShortName(raw, stored);
  return v.bufferSector == entry.sector && raw[0] != 0xE5 && raw[0] != 0 &&
         std::memcmp(stored, entry.shortName, 11) == 0;
}

// Brings the caller's Entry in line with the disk. The long name goes, since its parts belonged to
// the old short name.
void Renamed(Entry& entry, const uint8_t* name) {
  std::memcpy(entry.shortName, name, 11);
  ShortToText(entry.shortName, entry.name);
  entry.longName[0] = '\0';
  entry.longCount = 0;
}

// Which slots of an entry's set RewriteSet changes.
struct SetRewrite {
  bool here = true;       // long-name parts in the entry's own sector
  bool elsewhere = true;  // long-name parts in the sectors before it
  // The entry itself: given name, or deleted without one. A part that is
  // no long-name entry then means the directory changed: kNotFound.
  bool entry = false;
  // Eleven bytes as an Entry holds them; used only when entry is set.
  const uint8_t* name = nullptr;
};

// Marks the long-name parts deleted, then rewrites the entry, as how says;
// each sector stored and flushed before the next, the long-name parts first
// so that no cut leaves an orphan behind. Only the entry's own sector alone
// (how.elsewhere false) is left in v.buffer for the caller to store.
Result RewriteSet(Volume& v, const Entry& entry, const SetRewrite& how) {
  // Changes slots by position. For index 20 with five long-name parts, slots 15 to 20 are visited:
  // 15 lies in one sector, which is stored and flushed first, and 16 to 20 in the next, which goes
  // out in one write with the entry itself.
  const uint32_t end = entry.index + (how.entry ? 1 : 0);
  // The sector whose changes are in v.buffer but not yet stored.
  uint64_t dirty = kNoSector;
  // NextEntry accepts a long name only when index is at least its count, so this subtraction can't
  // wrap.
  for (uint32_t i = entry.index - entry.longCount; i < end; ++i) {
    uint64_t sector = 0;
    Result r = EntrySector(v, entry.directory, i, sector);
    // The entry was once found at this index, so a chain that now ends before it is damaged.
    if (r != Result::kOk) return how.entry && r == Result::kNotFound ? Result::kCorrupt : r;
    const bool isEntry = i == entry.index;
    if (!isEntry && !(sector == entry.sector ? how.here : how.elsewhere)) continue;
    // Loading the next sector would overwrite the changes in the buffer.
    if (dirty != kNoSector && dirty != sector) {
      if (!StoreBuffer(v) || !Flush(v.window)) return Result::kWriteError;
      dirty = kNoSector;
    }
    if (!LoadBuffer(v, sector)) return Result::kReadError;
    uint8_t* raw = v.buffer + size_t{i % kEntriesPerSector} * 32;
    if (!isEntry && (raw[11] & 0x3F) != 0x0F) {
      if (how.entry) return Result::kNotFound;
      continue;
    }
    if (isEntry && how.name != nullptr) {
      PutShortName(raw, how.name, 0);  // the lower-case flags belonged to the old name
    } else {
      raw[0] = 0xE5;
    }
    dirty = sector;
  }
  // The entry has the highest index, so when it is changed, this last store is the one that
  // carries it.
  if (dirty != kNoSector && how.elsewhere &&
      (!(how.entry ? StoreEntry(v) : StoreBuffer(v)) || !Flush(v.window))) {
    return Result::kWriteError;
  }
  return Result::kOk;
}

// Expects a character already in upper case; lower case, space and dot are refused. NUL is ruled
// out first because strchr would match the string's own terminator.
bool ShortNameChar(uint8_t c) {
  if (c >= 0x80) return true;
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return c != 0 && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

}  // namespace

// The cursor's index is the next slot to read, so after a success it is one past the slot in raw.
// Once done is set, further calls return kNotFound without reading.
Result NextRaw(Volume& v, DirCursor& cursor, uint8_t*& raw) {
  if (cursor.done) return Result::kNotFound;
  uint64_t sector = 0;
  if (cursor.directory == 0) {
    if (cursor.index >= v.rootEntries) {
      cursor.done = true;
      return Result::kNotFound;
    }
    sector = v.rootSector + cursor.index / kEntriesPerSector;
  } else {
    uint32_t perCluster = v.clusterBytes / 32;
    if (cursor.index >= kMaxDirEntries) {
      cursor.done = true;
      return Result::kNotFound;
    }
    // A new cluster begins here, so one link is followed. Index 0 is left out because the cursor
    // already stands on the first cluster.
    if (cursor.index != 0 && cursor.index % perCluster == 0) {
      uint32_t next = 0;
      Result r = GetFat(v, cursor.cluster, next);
      if (r != Result::kOk) return r;
      if (IsEnd(v, next)) {
        cursor.done = true;
        return Result::kNotFound;
      }
      if (!IsData(v, next)) return Result::kCorrupt;
      cursor.cluster = next;
    }
    sector = ClusterSector(v, cursor.cluster) + (cursor.index % perCluster) / kEntriesPerSector;
  }
  if (!LoadBuffer(v, sector)) return Result::kReadError;
  raw = v.buffer + size_t{cursor.index % kEntriesPerSector} * 32;
  ++cursor.index;
  return Result::kOk;
}

void TakeShortName(const uint8_t* raw, uint8_t name[11]) {
  std::memcpy(name, raw, 11);
  if (name[0] == 0x05) name[0] = 0xE5;
}

void PutShortName(uint8_t* raw, const uint8_t* name, uint8_t caseFlags) {
  std::memcpy(raw, name, 11);
  if (raw[0] == 0xE5) raw[0] = 0x05;
  raw[12] = caseFlags;
}

void FillEntry(const Volume& v, const uint8_t* raw, Entry& out) {
  TakeShortName(raw, out.shortName);
  ShortToText(out.shortName, out.name);
  out.attributes = raw[11];
  out.size = Le32(raw + 28);
  out.firstCluster = Le16(raw + 26);
  // The upper half of the cluster number is taken only on FAT32; PutContent writes it under the
  // same condition.
  if (v.type == FatType::kFat32) out.firstCluster |= static_cast<uint32_t>(Le16(raw + 20)) << 16;
  out.time = Le16(raw + 22);
  out.date = Le16(raw + 24);
  out.isRoot = false;
}

// Returns kOk when the name is free and kExists when a short or long name matches. The walk
// replaces v.buffer, so an entry to be changed has to be loaded after this call.
Result NameTaken(Volume& v, uint32_t directory, const char* text) {
  DirCursor cursor;
  Result r = StartDirectory(v, directory, cursor);
  if (r != Result::kOk) return r;
  Entry entry;
  size_t length = std::strlen(text);
  for (;;) {
    r = NextEntry(v, cursor, entry);
    if (r == Result::kNotFound) return Result::kOk;
    if (r != Result::kOk) return r;
    if (SameName(entry.name, text, length) ||
        (entry.longName[0] != '\0' && SameName(entry.longName, text, length))) {
      return Result::kExists;
    }
  }
}

// Packs seven bits of year since 1980, four of month and five of day: 2024-03-15 gives 44 << 9 | 3
// << 5 | 15 = 0x586F. Values out of range are clamped so that none spills into its neighbour's
// bits.
uint16_t DosDate(const DateTime& when) {
  uint32_t year = when.year < 1980 ? 0 : when.year > 2107 ? 127 : when.year - 1980;
  uint32_t month = when.month < 1 ? 1 : when.month > 12 ? 12 : when.month;
  uint32_t day = when.day < 1 ? 1 : when.day > 31 ? 31 : when.day;
  return static_cast<uint16_t>(year << 9 | month << 5 | day);
}

// Seconds are kept in steps of two, so an odd one is rounded down: 13:45:31 is stored as 0x6DAF,
// the same as 13:45:30.
uint16_t DosTime(const DateTime& when) {
  uint32_t hour = when.hour > 23 ? 23 : when.hour;
  uint32_t minute = when.minute > 59 ? 59 : when.minute;
  uint32_t second = when.second > 59 ? 59 : when.second;
  return static_cast<uint16_t>(hour << 11 | minute << 5 | second / 2);
}

// kNotFound means that the slot was deleted or reused since the Entry was read.
Result LoadEntry(Volume& v, const Entry& entry, uint8_t*& raw) {
  if (!LoadBuffer(v, entry.sector)) return Result::kReadError;
  raw = v.buffer + size_t{entry.slot} * 32;
  return HoldsEntry(v, entry) ? Result::kOk : Result::kNotFound;
}

void PutContent(const Volume& v, uint8_t* raw, uint32_t first, uint32_t size, uint16_t date,
                uint16_t time) {
  PutLe16(raw + 18, date);
  if (v.type == FatType::kFat32) PutLe16(raw + 20, first >> 16);
  PutLe16(raw + 22, time);
  PutLe16(raw + 24, date);
  PutLe16(raw + 26, first);
  PutLe32(raw + 28, size);
}

Result UpdateEntry(Volume& v, Entry& entry, uint32_t first, uint32_t size, const DateTime& when) {
  uint8_t* raw = nullptr;
  Result r = LoadEntry(v, entry, raw);
  if (r != Result::kOk) return r;
  uint16_t date = DosDate(when);
  uint16_t time = DosTime(when);
  PutContent(v, raw, first, size, date, time);
  raw[11] |= kArchiveAttribute;
  if (!StoreEntry(v) || !Flush(v.window)) return Result::kWriteError;
  // The caller's copy changes only after the flush, so on an error it still shows the old content.
  entry.firstCluster = first;
  entry.size = size;
  entry.date = date;
  entry.time = time;
  entry.attributes = raw[11];
  return Result::kOk;
}

// Finds the slots by index without comparing names, which is why RenameEntry calls LoadEntry
// first.
Result RewriteEntrySet(Volume& v, const Entry& entry, const uint8_t* newName) {
  SetRewrite how;
  how.entry = true;
  how.name = newName;
  return RewriteSet(v, entry, how);
}

Result OpenDirectory(const Volume& v, const Entry& directory, DirCursor& cursor) {
  if ((directory.attributes & kDirectoryAttribute) == 0) return Result::kNotDirectory;
  return StartDirectory(v, directory.firstCluster, cursor);
}

Result NextEntry(Volume& v, DirCursor& cursor, Entry& out) {
  for (;;) {
    uint8_t* raw = nullptr;
    Result r = NextRaw(v, cursor, raw);
    if (r != Result::kOk) return r;
    // A first byte of 0 marks the end of the used slots; nothing after it is read.
    if (raw[0] == 0) {
      cursor.done = true;
      return Result::kNotFound;
    }
    // A deleted slot between the parts and a short entry breaks the set.
    if (raw[0] == 0xE5) {
      cursor.count = 0;
      continue;
    }
    // Has to come before the volume label test, because long-name parts carry the label bit too.
    if ((raw[11] & 0x3F) == 0x0F) {
      TakeLongPart(cursor, raw);
      continue;
    }
    if ((raw[11] & kVolumeLabelAttribute) != 0) {
      cursor.count = 0;
      continue;
    }
    FillEntry(v, raw, out);
    out.directory = cursor.directory;
    out.index = cursor.index - 1;
    out.sector = v.bufferSector;
    out.slot = static_cast<uint8_t>(out.index % kEntriesPerSector);
    out.longName[0] = '\0';
    out.longCount = 0;
    // The long name counts only if its set ran down to part 1 and its checksum fits this short
    // entry. Otherwise the parts are orphans and the entry has just its short name.
    if (cursor.count != 0 && cursor.expect == 0 && Checksum(raw) == cursor.checksum &&
        out.index >= cursor.count) {
      LongToText(cursor.units, static_cast<uint32_t>(cursor.count) * 13, out.longName);
      out.longCount = cursor.count;
    }
    cursor.count = 0;
    return Result::kOk;
  }
}

namespace {

Result FindComponent(Volume& v, const Entry& directory, const char* text, size_t length,
                     Entry& out) {
  // The root has no dot entries, so both names are answered without a search. In other directories
  // ".." is found as an ordinary entry.
  if (SameName(".", text, length) || (directory.isRoot && SameName("..", text, length))) {
    if (&out != &directory) out = directory;
    return (directory.attributes & kDirectoryAttribute) != 0 ? Result::kOk : Result::kNotDirectory;
  }
  DirCursor cursor;
  // The cursor takes all it needs from directory here, so out may be the same object.
  Result r = OpenDirectory(v, directory, cursor);
  if (r != Result::kOk) return r;
  for (;;) {
    r = NextEntry(v, cursor, out);
    if (r != Result::kOk) return r;
    if (SameName(out.name, text, length) ||
        (out.longName[0] != '\0' && SameName(out.longName, text, length))) {
      break;
    }
  }
  // ".." naming the root by cluster 0.
  if ((out.attributes & kDirectoryAttribute) != 0 && out.firstCluster == 0) MakeRoot(v, out);
  return Result::kOk;
}

}  // namespace

Result FindEntry(Volume& v, const Entry& directory, const char* name, Entry& out) {
  return FindComponent(v, directory, name, std::strlen(name), out);
}

// Starts at the root and resolves one component at a time, with either slash as separator and
// repeated ones counted as one. An empty path or "/" gives the root.
Result FindPath(Volume& v, const char* path, Entry& out) {
  MakeRoot(v, out);
  const char* p = path;
  for (;;) {
    while (*p == '/' || *p == '\\') ++p;
    if (*p == '\0') return Result::kOk;
    const char* end = p;
    while (*end != '\0' && *end != '/' && *end != '\\') ++end;
    if ((out.attributes & kDirectoryAttribute) == 0) return Result::kNotDirectory;
    Entry directory = out;
    Result r = FindComponent(v, directory, p, static_cast<size_t>(end - p), out);
    if (r != Result::kOk) return r;
    p = end;
  }
}

// Gives the entry a new 8.3 name in its own directory. The entry's present name counts as taken
// too, so a change of letter case alone returns kExists.
Result RenameEntry(Volume& v, Entry& entry, const char* newName) {
  if (!v.window.disk->writable) return Result::kReadOnly;
  if (entry.isRoot) return Result::kIsDirectory;
  uint8_t shortName[11];
  if (!MakeShortName(newName, shortName)) return Result::kBadName;
  Result r = NameTaken(v, entry.directory, newName);
  if (r != Result::kOk) return r;
  uint8_t* raw = nullptr;
  r = LoadEntry(v, entry, raw);
  if (r == Result::kOk) r = RewriteEntrySet(v, entry, shortName);
  if (r == Result::kOk) Renamed(entry, shortName);
  return r;
}

namespace {

// Marks the entry's long-name parts deleted: with inside, those in the
// entry's own sector, in v.buffer which holds it (the caller stores it);
// without, every other, a sector at a time, flushed.
Result MarkLongParts(Volume& v, const Entry& entry, bool inside) {
  // how.entry stays false, so the entry itself is left alone and slots that are no long-name parts
  // are passed over.
  SetRewrite how;
  how.here = inside;
  how.elsewhere = !inside;
  return RewriteSet(v, entry, how);
}

}  // namespace

Result ReplaceKeepingOld(Volume& v, Entry& file, Entry& replacement, const char* oldName) {
  if (!v.window.disk->writable) return Result::kReadOnly;
  if (file.isRoot || replacement.isRoot) return Result::kIsDirectory;
  if (file.directory != replacement.directory || file.index == replacement.index) {
    return Result::kNotFound;
  }
  uint8_t oldShort[11];
  if (!MakeShortName(oldName, oldShort)) return Result::kBadName;
  Result r = NameTaken(v, file.directory, oldName);
  uint8_t* raw = nullptr;
  if (r == Result::kOk) r = LoadEntry(v, replacement, raw);
  // file is loaded last, so that raw and v.buffer are at its sector for the case flags and the
  // marking below.
  if (r == Result::kOk) r = LoadEntry(v, file, raw);
  if (r != Result::kOk) return r;
  uint8_t name[11];
  std::memcpy(name, file.shortName, 11);
  // Upper case, as DOS writes names; the file's own flags only to restore it.
  uint8_t caseFlags = raw[12];

  if (file.sector == replacement.sector) {
    // One sector write: the name is never missing.
    r = MarkLongParts(v, file, true);
    if (r == Result::kOk) r = MarkLongParts(v, replacement, true);
    if (r != Result::kOk || !HoldsEntry(v, file) || !HoldsEntry(v, replacement)) {
      // The buffer may hold changes that were never stored; forgetting it makes the next load read
      // the disk again.
      v.bufferSector = kNoSector;
      return r != Result::kOk ? r : Result::kNotFound;
    }
    PutShortName(v.buffer + size_t{file.slot} * 32, oldShort, 0);
    PutShortName(v.buffer + size_t{replacement.slot} * 32, name, 0);
    if (!StoreEntry(v) || !Flush(v.window)) return Result::kWriteError;
  } else {
    // Two: between them the name is missing, never given to a part-written
    // file.
    r = MarkLongParts(v, file, true);
    if (r != Result::kOk || !HoldsEntry(v, file)) {
      v.bufferSector = kNoSector;
      return r != Result::kOk ? r : Result::kNotFound;
    }
    PutShortName(v.buffer + size_t{file.slot} * 32, oldShort, 0);
    if (!StoreEntry(v) || !Flush(v.window)) return Result::kWriteError;
    // The replacement is checked again, as its sector has to be read back after the first write.
    r = LoadEntry(v, replacement, raw);
    if (r == Result::kOk) r = MarkLongParts(v, replacement, true);
    bool stored = false;
    if (r == Result::kOk) {
      PutShortName(raw, name, 0);
      stored = StoreBuffer(v);
      if (!stored || !Flush(v.window)) r = Result::kWriteError;
    }
    if (r != Result::kOk) {
      // The file takes its name back, so that only the replacement is lost;
      // not once the replacement's name went out, or both would hold it.
      v.bufferSector = kNoSector;
      // stored is true when the write went out and only its flush failed. Long-name parts already
      // marked deleted in the file's sector stay so; its short name and case flags come back.
      if (!stored && !v.refusalsMayLand && LoadBuffer(v, file.sector)) {
        PutShortName(v.buffer + size_t{file.slot} * 32, name, caseFlags);
        if (StoreBuffer(v)) {
          v.entryChangeIssued = false;  // the names are as they were
          Flush(v.window);
        }
      }
      return r;
    }
  }
  // The parts in other sectors: their checksum no longer matches, so every
  // reader skips them already; a failure here is not the names' failure.
  MarkLongParts(v, file, false);
  MarkLongParts(v, replacement, false);
  // Only now, because Renamed clears longCount, which the marking above needs to find the parts.
  Renamed(file, oldShort);
  Renamed(replacement, name);
  return Result::kOk;
}

// Splits at the last dot and pads with spaces: "readme.txt" becomes "README  TXT". Names that
// don't fit 8.3 are refused, not shortened: an empty base, a dot at the end, or a second dot,
// which ShortNameChar rejects. On false, out may be partly filled.
bool MakeShortName(const char* text, uint8_t out[11]) {
  std::memset(out, ' ', 11);
  const char* dot = std::strrchr(text, '.');
  size_t base = dot != nullptr ? static_cast<size_t>(dot - text) : std::strlen(text);
  size_t ext = dot != nullptr ? std::strlen(dot + 1) : 0;
  if (base == 0 || base > 8 || ext > 3 || (dot != nullptr && ext == 0)) return false;
  for (size_t i = 0; i < base; ++i) {
    auto c = static_cast<uint8_t>(Upper(text[i]));
    if (!ShortNameChar(c)) return false;
    out[i] = c;
  }
  for (size_t i = 0; i < ext; ++i) {
    auto c = static_cast<uint8_t>(Upper(dot[1 + i]));
    if (!ShortNameChar(c)) return false;
    out[8 + i] = c;
  }
  return true;
}

// Undoes the packing of DosDate and DosTime without checking ranges: a date of 0 gives year 1980
// with month 0 and day 0.
DateTime EntryDateTime(const Entry& entry) {
  DateTime when;
  when.year = static_cast<uint16_t>(1980 + (entry.date >> 9));
  when.month = static_cast<uint8_t>(entry.date >> 5 & 0x0F);
  when.day = static_cast<uint8_t>(entry.date & 0x1F);
  when.hour = static_cast<uint8_t>(entry.time >> 11);
  when.minute = static_cast<uint8_t>(entry.time >> 5 & 0x3F);
  when.second = static_cast<uint8_t>((entry.time & 0x1F) * 2);
  return when;
}
}  // namespace fat
