/*
 * Lets the FAT code under test write to an image in memory while mtools and fsck.fat judge the
 * same bytes as a file. MemoryDisk hands its bytes to the volume through three callbacks and logs
 * successful writes and flushes in order, which is what power-cut replays are built from. ImageDir
 * keeps an image in a temporary directory and drives the tools on it through Run, with Quote
 * guarding the paths. The Expect helpers join the two: the bytes go to the ImageDir first, and
 * only then can the tools read them.
 */
#include "fat/fat_image_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fat_test {
namespace {

bool MemoryRead(void* context, uint64_t sector, uint32_t count, uint8_t* buffer) {
  auto* self = static_cast<MemoryDisk*>(context);
  // Subtracting instead of adding sector and count keeps a huge sector from wrapping past the
  // check. With 100 sectors, sector 98 takes a count of 2, but 3 fails.
  if (sector >= self->disk.sectorCount || count > self->disk.sectorCount - sector) return false;
  std::memcpy(buffer, self->bytes.data() + sector * fat::kSectorSize,
              size_t{count} * fat::kSectorSize);
  return true;
}

bool MemoryWrite(void* context, uint64_t sector, uint32_t count, const uint8_t* buffer) {
  auto* self = static_cast<MemoryDisk*>(context);
  if (sector >= self->disk.sectorCount || count > self->disk.sectorCount - sector) return false;
  // A refusal is used up only by a write that covers refusedSector: with 10 refused, a write of 4
  // sectors from 8 fails (10 - 8 < 4), one of 2 passes. The whole write fails, with neither bytes
  // nor log changed.
  if (self->refusals > 0 && self->refusedSector >= sector && self->refusedSector - sector < count) {
    --self->refusals;
    return false;
  }
  size_t length = size_t{count} * fat::kSectorSize;
  std::memcpy(self->bytes.data() + sector * fat::kSectorSize, buffer, length);
  self->log.push_back({false, sector, std::vector<uint8_t>(buffer, buffer + length)});
  return true;
}

bool MemoryFlush(void* context) {
  // A flush is logged as a marker without data; a replay splits the writes into intervals at
  // these.
  static_cast<MemoryDisk*>(context)->log.push_back({true, 0, {}});
  return true;
}

}  // namespace

MemoryDisk::MemoryDisk(std::vector<uint8_t> image, bool writable) : bytes(std::move(image)) {
  // The callbacks find the object through this pointer, so it must stay where it was built: a
  // plain copy's disk would still reach the first object.
  disk.context = this;
  // Rounds down, so a partial sector at the end is out of reach.
  disk.sectorCount = bytes.size() / fat::kSectorSize;
  disk.writable = writable;
  disk.read = MemoryRead;
  disk.write = MemoryWrite;
  disk.flush = MemoryFlush;
}

// Counts write calls, not sectors: one call of 8 sectors counts once.
size_t MemoryDisk::WriteCount() const {
  size_t n = 0;
  for (const Step& step : log) n += step.flush ? 0 : 1;
  return n;
}

// The added 2>&1 applies to the last command of the line. Where that command already sends its
// output to a file, its errors go there too and text stays empty.
Output Run(const std::string& command) {
  Output out;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return out;
  char chunk[4096];
  size_t n = 0;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.text.append(chunk, n);
  int status = pclose(pipe);
  // A shell killed by a signal has no exit code and gives -1.
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
      // and a new one opened: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  // Opened at the end so that tellg gives the size. A file that can't be opened reads as empty, so
  // callers can't tell the two apart here.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::vector<uint8_t> bytes(static_cast<size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  // The shifts below would keep a zero state at zero forever; the 1 makes seed 0 start at 1, whose
  // first byte is 0x21. Equal seeds give equal bytes, and a shorter pattern is the start of a
  // longer one.
  uint32_t x = seed * 2654435761u + 1;
  for (uint8_t& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return bytes;
}

ImageDir::ImageDir() {
  char tmpl[] = "/tmp/fat-image-XXXXXX";
  const char* made = mkdtemp(tmpl);
  path_ = made != nullptr ? made : "/tmp";
  image_ = path_ + "/disk.img";
  // Set for the whole process, so every later command inherits it.
  setenv("MTOOLS_SKIP_CHECK", "1", 1);
  // mkfs.fat and fsck.fat live in sbin, which a user's PATH may lack.
  const char* path = getenv("PATH");
  std::string wanted = std::string(path != nullptr ? path : "/usr/bin:/bin") + ":/usr/sbin:/sbin";
  // Once added, the directories are found here, so further ImageDirs don't lengthen PATH again.
  if (path == nullptr || std::strstr(path, "/usr/sbin") == nullptr) {
    setenv("PATH", wanted.c_str(), 1);
  }
}

ImageDir::~ImageDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void ImageDir::Format(const std::string& options, unsigned kib) {
  // The options stay unquoted so that the shell splits them into words. The size is in KiB: 1440
  // makes 2880 sectors of 512 bytes.
  Output out = Run("mkfs.fat -C " + options + " " + Quote(image_) + " " + std::to_string(kib));
  // A failed ASSERT leaves only this function; the calling test goes on unless it checks for the
  // failure.
  ASSERT_EQ(out.status, 0) << out.text;
}

void ImageDir::Mkdir(const std::string& dir) {
  Output out = Run("mmd -i " + Quote(image_) + " " + Quote("::" + dir));
  ASSERT_EQ(out.status, 0) << out.text;
}

void ImageDir::Copy(const std::vector<uint8_t>& content, const std::string& name) {
  std::string source = Path("source.bin");
  WriteFileBytes(source, content);
  Output out = Run("mcopy -i " + Quote(image_) + " " + Quote(source) + " " + Quote("::" + name));
  ASSERT_EQ(out.status, 0) << out.text;
}

bool ImageDir::Type(const std::string& name, std::vector<uint8_t>& out) const {
  std::string target = Path("typed.bin");
  std::filesystem::remove(target);
  Output result =
      Run("mtype -i " + Quote(image_) + " " + Quote("::" + name) + " > " + Quote(target));
  // When mtype fails, out may hold its error message, so the returned status decides whether these
  // are the file's bytes.
  out = ReadFileBytes(target);
  return result.status == 0;
}

std::string ImageDir::Dir(const std::string& dir) const {
  return Run("mdir -a -i " + Quote(image_) + " " + Quote("::" + dir)).text;
}

std::string ImageDir::Attributes(const std::string& name) const {
  return Run("mattrib -i " + Quote(image_) + " " + Quote("::" + name)).text;
}

std::vector<std::string> ImageDir::FsckComplaints(const std::string& image, int* status) const {
  // With -n nothing is repaired, so the image can be judged again or compared afterwards.
  Output out = Run("fsck.fat -n " + Quote(image));
  if (status != nullptr) *status = out.status;
  std::vector<std::string> lines;
  std::istringstream in(out.text);
  std::string line;
  while (std::getline(in, line)) {
    bool banner = line.rfind("fsck.fat ", 0) == 0;
    // The closing line of counts starts with the path exactly as passed and appears for sound
    // volumes too, so it is no complaint.
    bool summary = line.rfind(image + ":", 0) == 0 && line.find(" clusters") != std::string::npos;
    if (!banner && !summary && !line.empty()) lines.push_back(line);
  }
  return lines;
}

bool ToolsMissing() {
  // Adds the sbin directories itself, as it may run before any ImageDir has extended PATH.
  return Run("PATH=$PATH:/usr/sbin:/sbin command -v mkfs.fat && "
             "PATH=$PATH:/usr/sbin:/sbin command -v fsck.fat")
                 .status != 0 ||
         Run("command -v mcopy && command -v mtype && command -v mdir && command -v mattrib")
                 .status != 0;
}

void ExpectStoredClean(const ImageDir& dir, const MemoryDisk& disk) {
  dir.Store(disk.bytes);
  int status = -1;
  std::vector<std::string> complaints = dir.FsckComplaints(dir.image(), &status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(complaints.empty()) << ::testing::PrintToString(complaints);
}

void ExpectJudgedClean(const ImageDir& dir, const MemoryDisk& disk, const std::string& name,
                       const std::vector<uint8_t>& expected) {
  // Must come first: Type reads the stored image, not the disk in memory.
  ExpectStoredClean(dir, disk);
  std::vector<uint8_t> typed;
  EXPECT_TRUE(dir.Type(name, typed)) << name;
  EXPECT_TRUE(typed == expected) << name << ": " << typed.size() << " bytes read back";
}

testing::AssertionResult OpenAndFind(const MemoryDisk& disk, fat::Volume& volume, const char* path,
                                     fat::Entry& entry) {
  if (fat::OpenResult opened = fat::Open(volume, disk.Whole()); opened != fat::OpenResult::kOk) {
    return testing::AssertionFailure() << "the volume does not open: " << static_cast<int>(opened);
  }
  if (fat::Result found = fat::FindPath(volume, path, entry); found != fat::Result::kOk) {
    return testing::AssertionFailure() << path << " not found: " << static_cast<int>(found);
  }
  return testing::AssertionSuccess();
}

testing::AssertionResult FindOnImage(const std::vector<uint8_t>& image, const char* path,
                                     fat::Entry& entry) {
  // Works on a copy of the image, and disk and volume end with the call. To read through entry the
  // caller needs a volume of its own.
  MemoryDisk disk(image);
  fat::Volume volume;
  return OpenAndFind(disk, volume, path, entry);
}

std::vector<uint8_t> Patched(std::vector<uint8_t> image, size_t offset,
                             const std::vector<uint8_t>& bytes) {
  // The image arrives by value, so the caller's stays as it was. The patch must fit: offset plus
  // its length may not pass the image's end.
  std::memcpy(image.data() + offset, bytes.data(), bytes.size());
  return image;
}

void PrintTo(const Layout& layout, std::ostream* out) {
  *out << layout.name;
}

}  // namespace fat_test
