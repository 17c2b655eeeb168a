// VHDs made by qemu-img, read and written through their disks and judged by
// qemu-img again: converted back to raw and compared byte for byte.
#include "fat/vhd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fat/image.h"
#include "image_tools.h"
#include "support/image_words.h"

namespace {

using fat_test::MemoryStorage;
using fat_test::Pattern;
using fat_test::ReadWhole;
using fat_test::Scratch;
using fat_test::Shell;
using fat_test::WriteWhole;

uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
void PutBe32(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// A partitioned disk with a FAT16 volume and room left unused, as raw bytes,
// and qemu-img's VHD of it.
struct Made {
  std::string raw;
  std::string vhd;
};

Made MakeVhd(const Scratch& scratch, const std::string& options) {
  Made made{scratch / "disk.raw", scratch / "disk.vhd"};
  std::string output;
  EXPECT_TRUE(Shell("cd '" + scratch.path() +
                        "' && rm -f disk.raw disk.vhd && truncate -s 24M disk.raw && "
                        "printf 'label: dos\\nstart=2048, size=20480, type=6\\n' | "
                        "sfdisk -q disk.raw && "
                        "mkfs.fat -F 16 -n VHDVOL --offset 2048 disk.raw 10240 >/dev/null && "
                        "qemu-img convert -f raw -O vpc " +
                        options + " disk.raw disk.vhd",
                    &output))
      << output;
  return made;
}

std::vector<uint8_t> AsRaw(const Scratch& scratch, const std::string& vhd) {
  std::string output;
  const std::string raw = scratch / "back.raw";
  EXPECT_TRUE(Shell("qemu-img convert -f vpc -O raw '" + vhd + "' '" + raw + "'", &output))
      << output;
  return ReadWhole(raw);
}

// Writes spread over the disk: the first sector, a run across a block's end,
// runs over whole unallocated blocks, the last sector.
struct Write {
  uint64_t sector;
  uint32_t count;
};

void WriteAndJudge(const std::string& options, fat::ImageFormat format) {
  Scratch scratch;
  const Made made = MakeVhd(scratch, options);
  std::vector<uint8_t> expected = ReadWhole(made.raw);

  // qemu-img rounds the size up to a geometry: the footer's, not the file's.
  const std::vector<uint8_t> converted = AsRaw(scratch, made.vhd);
  fat::Image image;
  char line[tintwell::kImageLineSize];
  ASSERT_EQ(tintwell::test_support::OpenImage(made.vhd.c_str(), 0, image, line, sizeof line),
            fat::ImageStatus::kOpened)
      << line;
  EXPECT_EQ(image.found.format, format);
  EXPECT_EQ(image.found.partition, 1u);
  EXPECT_EQ(image.found.window.first, 2048u);
  const fat::Disk& disk = image.found.disk;
  ASSERT_EQ(disk.sectorCount * 512, converted.size());
  ASSERT_GE(converted.size(), expected.size());
  expected.resize(converted.size());
  ASSERT_EQ(converted, expected);

  std::vector<uint8_t> read(expected.size());
  ASSERT_TRUE(disk.read(disk.context, 0, static_cast<uint32_t>(disk.sectorCount), read.data()));
  EXPECT_EQ(read, expected);

  const uint64_t last = disk.sectorCount - 1;
  const Write writes[] = {{1, 1},        {4094, 4},     {2048, 3}, {30000, 9000},
                          {16384, 4096}, {last - 1, 2}, {4095, 1}, {8191, 8194}};
  uint8_t seed = 1;
  for (const Write& write : writes) {
    const std::vector<uint8_t> data = Pattern(write.sector, write.count, seed++);
    ASSERT_TRUE(disk.write(disk.context, write.sector, write.count, data.data())) << write.sector;
    std::memcpy(expected.data() + write.sector * 512, data.data(), data.size());
  }
  ASSERT_TRUE(disk.flush(disk.context));
  ASSERT_TRUE(disk.read(disk.context, 0, static_cast<uint32_t>(disk.sectorCount), read.data()));
  EXPECT_EQ(read, expected);
  fat::CloseImage(image);

  std::string output;
  EXPECT_TRUE(Shell("qemu-img info -f vpc '" + made.vhd + "'", &output)) << output;
  EXPECT_EQ(AsRaw(scratch, made.vhd), expected);
  const std::vector<uint8_t> file = ReadWhole(made.vhd);
  if (format == fat::ImageFormat::kVhdDynamic) {
    // Both footers kept true: the copy at the start and the one at the end.
    EXPECT_TRUE(std::equal(file.begin(), file.begin() + 512, file.end() - 512));
  }
  // Opened again by us, the same disk.
  ASSERT_EQ(tintwell::test_support::OpenImage(made.vhd.c_str(), 0, image, line, sizeof line),
            fat::ImageStatus::kOpened)
      << line;
  ASSERT_TRUE(image.found.disk.read(image.found.disk.context, 0,
                                    static_cast<uint32_t>(image.found.disk.sectorCount),
                                    read.data()));
  EXPECT_EQ(read, expected);
  fat::CloseImage(image);
}

TEST(Vhd, FixedReadAndWrittenInPlace) {
  WriteAndJudge("-o subformat=fixed", fat::ImageFormat::kVhdFixed);
}

TEST(Vhd, DynamicReadThroughItsTableAndGrown) {
  WriteAndJudge("", fat::ImageFormat::kVhdDynamic);
}

TEST(Vhd, NewBlocksGoOnInTheirOrderEachFlushed) {
  Scratch scratch;
  const Made made = MakeVhd(scratch, "");
  MemoryStorage memory(ReadWhole(made.vhd));
  const size_t size = memory.bytes().size();
  fat::VhdDisk vhd;
  ASSERT_EQ(fat::ProbeVhd(memory.storage(), vhd), fat::VhdKind::kDynamic);
  fat::Disk disk;
  fat::MakeVhdDisk(vhd, disk);
  // Sector 20000 lies in block 4, which qemu-img left unallocated.
  const uint64_t tableEntry = vhd.tableOffset + 4 * 4;
  ASSERT_EQ(Be32(memory.bytes().data() + tableEntry), 0xFFFFFFFFu);
  const std::vector<uint8_t> data = Pattern(20000, 1, 9);
  ASSERT_TRUE(disk.write(disk.context, 20000, 1, data.data()));
  // The block took the old footer's place; the footer follows it.
  const uint64_t blockAt = size - 512;
  const std::vector<uint8_t>& bytes = memory.bytes();
  ASSERT_EQ(bytes.size(), blockAt + vhd.bitmapBytes + 2 * 1024 * 1024 + 512);
  EXPECT_EQ(Be32(bytes.data() + tableEntry), blockAt / 512);
  EXPECT_EQ(std::memcmp(bytes.data() + bytes.size() - 512, bytes.data(), 512), 0);
  // The block, then the footer, then the entry, each flushed: B|F|T|.
  std::string order;
  for (const auto& event : memory.log()) {
    char what = '|';
    if (event.size != 0) {
      what = event.offset >= bytes.size() - 512              ? 'F'
             : event.offset >= blockAt                       ? 'B'
             : event.offset == tableEntry && event.size == 4 ? 'T'
                                                             : '?';
    }
    if (order.empty() || order.back() != what || what == '|') order += what;
  }
  EXPECT_EQ(order, "B|F|T|");

  // A cut after the block but before the entry: the disk as it was, and the
  // next block after what the cut left.
  std::vector<uint8_t> cut = ReadWhole(made.vhd);
  cut.resize(size - 512 + vhd.bitmapBytes + 2 * 1024 * 1024);
  std::memcpy(cut.data() + size - 512 + vhd.bitmapBytes + (20000 - 16384) * 512, data.data(), 512);
  MemoryStorage afterCut(cut);
  fat::VhdDisk again;
  ASSERT_EQ(fat::ProbeVhd(afterCut.storage(), again), fat::VhdKind::kDynamic);
  fat::MakeVhdDisk(again, disk);
  uint8_t sector[512];
  ASSERT_TRUE(disk.read(disk.context, 20000, 1, sector));
  EXPECT_EQ(std::vector<uint8_t>(sector, sector + 512), std::vector<uint8_t>(512, 0));
  ASSERT_TRUE(disk.write(disk.context, 20000, 1, data.data()));
  EXPECT_EQ(Be32(afterCut.bytes().data() + tableEntry), cut.size() / 512);
  ASSERT_TRUE(disk.read(disk.context, 20000, 1, sector));
  EXPECT_EQ(std::vector<uint8_t>(sector, sector + 512), data);
  WriteWhole(scratch / "cut.vhd", afterCut.bytes());
  std::vector<uint8_t> expected = ReadWhole(made.raw);
  std::memcpy(expected.data() + 20000 * 512, data.data(), 512);
  std::vector<uint8_t> back = AsRaw(scratch, scratch / "cut.vhd");
  back.resize(expected.size());
  EXPECT_EQ(back, expected);
}

// The footer's disk type set, its checksum made right, at both ends.
void SetDiskType(std::vector<uint8_t>& file, uint32_t type) {
  for (size_t at : {size_t{0}, file.size() - 512}) {
    uint8_t* footer = file.data() + at;
    if (std::memcmp(footer, "conectix", 8) != 0) continue;
    PutBe32(footer + 60, type);
    PutBe32(footer + 64, fat::VhdChecksum(footer, 512, 64));
  }
}

TEST(Vhd, DifferencingAndDamagedAreRefused) {
  Scratch scratch;
  const Made made = MakeVhd(scratch, "");
  const std::vector<uint8_t> good = ReadWhole(made.vhd);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string says;
  };
  std::vector<uint8_t> differencing = good;
  SetDiskType(differencing, 4);
  std::vector<uint8_t> unknownType = good;
  SetDiskType(unknownType, 9);
  std::vector<uint8_t> badChecksums = good;
  badChecksums[good.size() - 512 + 50] ^= 1;  // the size, at the end
  badChecksums[50] ^= 1;                      // and in the copy
  std::vector<uint8_t> badHeader = good;
  badHeader[512 + 32] ^= 0x10;  // the block size, under the header's checksum
  const Case cases[] = {
      {"diff.vhd", differencing,
       " is a differencing VHD, which needs its parent disk; qemu-img convert -O raw makes a raw "
       "image of it."},
      {"type.vhd", unknownType, " is a VHD whose footer or header is damaged."},
      {"sum.vhd", badChecksums, " is a VHD whose footer or header is damaged."},
      {"header.vhd", badHeader, " is a VHD whose footer or header is damaged."},
  };
  for (const Case& c : cases) {
    WriteWhole(scratch / c.name, c.bytes);
    fat::Image image;
    char line[tintwell::kImageLineSize];
    EXPECT_EQ(
        tintwell::test_support::OpenImage((scratch / c.name).c_str(), 0, image, line, sizeof line),
        fat::ImageStatus::kRefused)
        << c.name;
    EXPECT_EQ(line, scratch / c.name + c.says);
    EXPECT_EQ(ReadWhole(scratch / c.name), c.bytes);
  }
}

uint64_t Be64(const uint8_t* p) {
  return (uint64_t{Be32(p)} << 32) | Be32(p + 4);
}

// A table that lies is refused when the disk is opened, before a save could
// write over the header, the table or another file's block through it.
TEST(Vhd, ATableThatPointsWhereNoBlockCanBeIsRefused) {
  Scratch scratch;
  const Made made = MakeVhd(scratch, "");
  // A byte in block 4 too, so that qemu-img gives the disk two blocks.
  std::string output;
  ASSERT_TRUE(Shell("cd '" + scratch.path() +
                        "' && printf x | dd of=disk.raw bs=1 seek=8388608 conv=notrunc && "
                        "rm disk.vhd && qemu-img convert -f raw -O vpc disk.raw disk.vhd",
                    &output))
      << output;
  const std::vector<uint8_t> good = ReadWhole(made.vhd);
  const uint64_t tableAt = Be64(good.data() + 512 + 16);
  const uint32_t first = Be32(good.data() + tableAt);
  const uint32_t second = Be32(good.data() + tableAt + 4 * 4);
  ASSERT_NE(first, 0xFFFFFFFFu);
  ASSERT_NE(second, 0xFFFFFFFFu);
  ASSERT_LT(first, second);
  const uint32_t blockSectors = 1 + 4096;  // the bitmap, then 2 MiB of data
  const auto lastSector = static_cast<uint32_t>(good.size() / 512);

  // The table moved after the blocks, its header pointing at it.
  std::vector<uint8_t> tableLast(good.begin(), good.end() - 512);
  tableLast.insert(tableLast.end(), good.begin() + static_cast<long>(tableAt),
                   good.begin() + static_cast<long>(tableAt) + 512);
  tableLast.insert(tableLast.end(), good.end() - 512, good.end());
  for (int i = 0; i < 8; ++i) {
    tableLast[512 + 16 + i] = static_cast<uint8_t>((good.size() - 512) >> (56 - 8 * i));
  }
  PutBe32(tableLast.data() + 512 + 36, fat::VhdChecksum(tableLast.data() + 512, 1024, 36));

  struct Case {
    const char* name;
    uint32_t block;  // whose entry changes
    uint32_t entry;
    const char* fault;
  };
  const Case cases[] = {
      {"header.vhd", 0, 1, "its block table points into its header"},
      {"itself.vhd", 0, static_cast<uint32_t>(tableAt / 512), "its block table points into itself"},
      {"copy.vhd", 0, 0, "its block table points into its footer"},
      {"footer.vhd", 4, lastSector - blockSectors, "its block table points into its footer"},
      {"end.vhd", 4, lastSector, "its block table points past its end"},
      {"far.vhd", 0, 0xFFFFFFF0, "its block table points past its end"},
      {"same.vhd", 4, first, "two of its blocks overlap"},
      {"partly.vhd", 0, second - blockSectors + 1, "two of its blocks overlap"},
  };
  auto refused = [&scratch](const std::string& name, const std::vector<uint8_t>& bytes,
                            const std::string& fault) {
    SCOPED_TRACE(name);
    WriteWhole(scratch / name, bytes);
    fat::Image image;
    char line[tintwell::kImageLineSize];
    EXPECT_EQ(
        tintwell::test_support::OpenImage((scratch / name).c_str(), 0, image, line, sizeof line),
        fat::ImageStatus::kRefused);
    EXPECT_EQ(line, scratch / name + " is damaged: " + fault + ".");
    EXPECT_EQ(ReadWhole(scratch / name), bytes);
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = good;
    PutBe32(bytes.data() + tableAt + c.block * 4, c.entry);
    refused(c.name, bytes, c.fault);
  }
  refused("moved.vhd", tableLast, "its block table points before the end of its header and table");

  // One more entry than the disk needs, pointing into the header: never
  // used, so not held against the disk.
  std::vector<uint8_t> spare = good;
  const uint32_t entries = Be32(good.data() + 512 + 28);
  PutBe32(spare.data() + 512 + 28, entries + 1);
  PutBe32(spare.data() + 512 + 36, fat::VhdChecksum(spare.data() + 512, 1024, 36));
  PutBe32(spare.data() + tableAt + entries * 4, 1);
  MemoryStorage memory(spare);
  fat::VhdDisk vhd;
  EXPECT_EQ(fat::ProbeVhd(memory.storage(), vhd), fat::VhdKind::kDynamic);
  EXPECT_EQ(vhd.tableEntries, entries + 1);
  EXPECT_LE(vhd.sectorCount, uint64_t{entries} * vhd.sectorsPerBlock);
}

// A dynamic disk of many small blocks made up as it is read, its blocks
// placed in the reverse of their order, with some entries changed: more
// blocks than are checked at once, so that overlaps are looked for window
// by window and across the windows' edges.
struct ManyBlocks {
  static constexpr uint32_t kBlocks = 300000;
  static constexpr uint64_t kTableAt = 1536;
  static constexpr uint64_t kFirstBlock = (kTableAt + kBlocks * 4 + 511) / 512 * 512;
  static constexpr uint64_t kEnd = kFirstBlock + uint64_t{kBlocks} * 1024;  // bitmap, data
  uint8_t footer[512] = {};
  uint8_t header[1024] = {};
  std::vector<std::pair<uint32_t, uint32_t>> changed;  // block, entry
  fat::Storage storage;

  ManyBlocks() {
    std::memcpy(footer, "conectix", 8);
    footer[16 + 6] = 0x02;  // the header at 512
    PutBe32(footer + 48 + 4, kBlocks * 512);
    PutBe32(footer + 60, 3);
    PutBe32(footer + 64, fat::VhdChecksum(footer, 512, 64));
    std::memcpy(header, "cxsparse", 8);
    PutBe32(header + 16 + 4, kTableAt);
    PutBe32(header + 28, kBlocks);
    PutBe32(header + 32, 512);
    PutBe32(header + 36, fat::VhdChecksum(header, 1024, 36));
    storage.context = this;
    storage.size = kEnd + 512;
    storage.read = Read;
  }
  static uint32_t Entry(uint32_t k) { return static_cast<uint32_t>(kFirstBlock / 512) + 2 * k; }
  static bool Read(void* context, uint64_t offset, uint32_t size, uint8_t* buffer) {
    const auto& disk = *static_cast<const ManyBlocks*>(context);
    for (uint32_t i = 0; i < size; ++i) {
      const uint64_t at = offset + i;
      uint8_t byte = 0;
      if (at < 512) {
        byte = disk.footer[at];
      } else if (at < 1536) {
        byte = disk.header[at - 512];
      } else if (at < kTableAt + kBlocks * 4) {
        const auto block = static_cast<uint32_t>((at - kTableAt) / 4);
        uint32_t entry = Entry(kBlocks - 1 - block);
        for (const auto& [which, value] : disk.changed) entry = which == block ? value : entry;
        byte = static_cast<uint8_t>(entry >> (24 - 8 * ((at - kTableAt) % 4)));
      } else if (at >= kEnd && at < kEnd + 512) {
        byte = disk.footer[at - kEnd];
      }
      buffer[i] = byte;
    }
    return true;
  }
};

TEST(Vhd, OverlapsAreFoundAmongMoreBlocksThanAreSortedAtOnce) {
  // The block placed k-th from the start.
  auto block = [](uint32_t k) { return ManyBlocks::kBlocks - 1 - k; };
  const uint32_t window = 1u << 18;  // blocks sorted at once
  ASSERT_GT(ManyBlocks::kBlocks, window);
  struct Case {
    const char* what;
    std::vector<std::pair<uint32_t, uint32_t>> changed;
    fat::VhdKind kind;
  };
  const Case cases[] = {
      {"sound", {}, fat::VhdKind::kDynamic},
      {"two alike in the second window",
       {{block(window + 5), ManyBlocks::Entry(window + 9)}},
       fat::VhdKind::kBadTable},
      {"the first window's last block over the second's first",
       {{block(window - 1), ManyBlocks::Entry(window - 1) + 1}},
       fat::VhdKind::kBadTable},
      {"the first block over the last two",
       {{block(0), ManyBlocks::Entry(ManyBlocks::kBlocks - 1) - 1}},
       fat::VhdKind::kBadTable},
      {"two swapped across the windows",
       {{block(3), ManyBlocks::Entry(window + 3)}, {block(window + 3), ManyBlocks::Entry(3)}},
       fat::VhdKind::kDynamic},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ManyBlocks disk;
    disk.changed = c.changed;
    fat::VhdDisk vhd;
    ASSERT_EQ(fat::ProbeVhd(disk.storage, vhd), c.kind);
    EXPECT_EQ(vhd.tableFault, c.kind == fat::VhdKind::kDynamic ? fat::VhdTableFault::kNone
                                                               : fat::VhdTableFault::kOverlap);
  }
}

// A dynamic disk made by hand: the footer's copy, the header and the table,
// with blocks of 8 sectors wherever entries says (0xFFFFFFFF: none), the
// footer after the last; held sparsely, so that a block may lie past 4 GiB.
struct HandMade {
  static constexpr uint32_t kBlockSectors = 8;
  static constexpr uint64_t kTableAt = 1536;
  std::map<uint64_t, uint8_t> bytes;  // what is not here reads as zero
  uint64_t size = 0;
  fat::Storage storage;

  HandMade(uint64_t sectorCount, const std::vector<uint32_t>& entries, uint64_t end) {
    uint8_t footer[512] = {};
    std::memcpy(footer, "conectix", 8);
    footer[16 + 6] = 0x02;  // the header at 512
    for (int i = 0; i < 8; ++i)
      footer[48 + i] = static_cast<uint8_t>((sectorCount * 512) >> (56 - 8 * i));
    PutBe32(footer + 60, 3);
    PutBe32(footer + 64, fat::VhdChecksum(footer, 512, 64));
    uint8_t header[1024] = {};
    std::memcpy(header, "cxsparse", 8);
    PutBe32(header + 16 + 4, kTableAt);
    PutBe32(header + 28, static_cast<uint32_t>(entries.size()));
    PutBe32(header + 32, kBlockSectors * 512);
    PutBe32(header + 36, fat::VhdChecksum(header, 1024, 36));
    Put(0, footer, 512);
    Put(512, header, 1024);
    for (size_t i = 0; i < entries.size(); ++i) {
      uint8_t entry[4];
      PutBe32(entry, entries[i]);
      Put(kTableAt + i * 4, entry, 4);
    }
    Put(end, footer, 512);
    size = end + 512;
    storage.context = this;
    storage.size = size;
    storage.writable = true;
    storage.read = Read;
    storage.write = Write;
    storage.flush = [](void*) { return true; };
  }
  void Put(uint64_t at, const uint8_t* data, size_t length) {
    for (size_t i = 0; i < length; ++i) bytes[at + i] = data[i];
  }
  uint8_t At(uint64_t at) const {
    const auto found = bytes.find(at);
    return found == bytes.end() ? 0 : found->second;
  }
  static bool Read(void* context, uint64_t offset, uint32_t length, uint8_t* buffer) {
    const auto& disk = *static_cast<const HandMade*>(context);
    if (offset > disk.size || length > disk.size - offset) return false;
    for (uint32_t i = 0; i < length; ++i) buffer[i] = disk.At(offset + i);
    return true;
  }
  static bool Write(void* context, uint64_t offset, uint32_t length, const uint8_t* buffer) {
    auto& disk = *static_cast<HandMade*>(context);
    disk.Put(offset, buffer, length);
    if (offset + length > disk.size) disk.size = offset + length;
    return true;
  }
};

// Block 1 lies 5 GiB into the file: its place in bytes no longer fits 32
// bits, though its entry (in sectors) does.
TEST(Vhd, ABlockPastFourGibibytesIsReadAndWrittenWhereItLies) {
  constexpr uint64_t kFar = uint64_t{5} << 30;
  constexpr uint32_t kBitmap = 512;
  const std::vector<uint32_t> entries = {4, static_cast<uint32_t>(kFar / 512), 0xFFFFFFFF};
  HandMade file(3 * HandMade::kBlockSectors, entries,
                kFar + kBitmap + HandMade::kBlockSectors * 512);
  const std::vector<uint8_t> near = Pattern(0, HandMade::kBlockSectors, 1);
  const std::vector<uint8_t> far = Pattern(8, HandMade::kBlockSectors, 2);
  file.Put(4 * 512 + kBitmap, near.data(), near.size());
  file.Put(kFar + kBitmap, far.data(), far.size());
  std::vector<uint8_t> bits(kBitmap, 0);
  bits[0] = 0xFF;
  file.Put(kFar, bits.data(), bits.size());

  fat::VhdDisk vhd;
  ASSERT_EQ(fat::ProbeVhd(file.storage, vhd), fat::VhdKind::kDynamic);
  fat::Disk disk;
  fat::MakeVhdDisk(vhd, disk);
  std::vector<uint8_t> read(16 * 512);
  ASSERT_TRUE(disk.read(disk.context, 0, 16, read.data()));
  EXPECT_TRUE(std::equal(near.begin(), near.end(), read.begin()));
  EXPECT_TRUE(std::equal(far.begin(), far.end(), read.begin() + 8 * 512));

  // A sector of the far block, then the third block, added after it.
  const std::vector<uint8_t> one = Pattern(11, 1, 3);
  const std::vector<uint8_t> added = Pattern(16, 2, 4);
  ASSERT_TRUE(disk.write(disk.context, 11, 1, one.data()));
  ASSERT_TRUE(disk.write(disk.context, 17, 2, added.data()));
  ASSERT_TRUE(disk.flush(disk.context));
  for (uint32_t i = 0; i < 512; ++i) {
    ASSERT_EQ(file.At(kFar + kBitmap + 3 * 512 + i), one[i]) << i;
  }
  const uint64_t third = kFar + kBitmap + HandMade::kBlockSectors * 512;  // the old footer's place
  for (uint32_t i = 0; i < 1024; ++i) {
    ASSERT_EQ(file.At(third + kBitmap + 512 + i), added[i]) << i;
  }
  uint8_t entry[4];
  for (int i = 0; i < 4; ++i) entry[i] = file.At(HandMade::kTableAt + 8 + i);
  EXPECT_EQ(uint64_t{Be32(entry)} * 512, third);
  ASSERT_TRUE(disk.read(disk.context, 8, 16, read.data()));
  EXPECT_TRUE(std::equal(one.begin(), one.end(), read.begin() + 3 * 512));
  EXPECT_TRUE(std::equal(added.begin(), added.end(), read.begin() + 9 * 512));

  // Opened again: the same disk.
  fat::VhdDisk again;
  file.storage.size = file.size;
  ASSERT_EQ(fat::ProbeVhd(file.storage, again), fat::VhdKind::kDynamic);
  fat::MakeVhdDisk(again, disk);
  std::vector<uint8_t> reread(16 * 512);
  ASSERT_TRUE(disk.read(disk.context, 8, 16, reread.data()));
  EXPECT_EQ(reread, read);
}

// The disk ends inside its last block; that block's entry is checked as the
// others are, though the disk uses only part of it.
TEST(Vhd, TheLastPartialBlockIsCheckedAsTheOthersAre) {
  constexpr uint32_t kBlockBytes = 512 + HandMade::kBlockSectors * 512;
  constexpr uint32_t kFirst = 4;  // the first block's sector, after the table
  struct Case {
    const char* what;
    uint32_t lastEntry;
    fat::VhdKind kind;
    fat::VhdTableFault fault;
  };
  const Case cases[] = {
      {"its own place", kFirst + kBlockBytes / 512, fat::VhdKind::kDynamic,
       fat::VhdTableFault::kNone},
      {"into the header", 1, fat::VhdKind::kBadTable, fat::VhdTableFault::kIntoHeader},
      {"over the first block", kFirst + 1, fat::VhdKind::kBadTable, fat::VhdTableFault::kOverlap},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One whole block and three sectors of the second.
    HandMade file(HandMade::kBlockSectors + 3, {kFirst, c.lastEntry},
                  kFirst * 512 + 2 * kBlockBytes);
    fat::VhdDisk vhd;
    EXPECT_EQ(fat::ProbeVhd(file.storage, vhd), c.kind);
    EXPECT_EQ(vhd.tableFault, c.fault);
  }
}

}  // namespace
