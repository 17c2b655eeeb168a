// Image files in a web page: reads go to the page, which slices the file it
// was given; writes stay here (image_web.h), and reach a file opened in
// place when flushed. Nothing is locked: a browser has no locks to offer, so
// a change made meanwhile is told by the file's size and time.
#include <emscripten.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "fat/image_file_system.h"
#include "fat/image_web.h"

namespace fat {
namespace {

// The page's own reader, waited for: true once size bytes at offset are in buffer.
EM_ASYNC_JS(int, PageRead, (double offset, uint32_t size, uint8_t* buffer),
            { return await Module.tintwellRead(offset, size, buffer); });
// Writing the file in place: begun (true once the page may write and the
// file is as it was last seen), each part at its offset, then ended, kept
// (commit 1) or given up (0); true when that succeeded.
EM_ASYNC_JS(int, PageBeginImageWrite, (), { return await Module.tintwellBeginImageWrite(); });
EM_ASYNC_JS(int, PageWriteImagePart, (double offset, const uint8_t* bytes, uint32_t size),
            { return await Module.tintwellWriteImagePart(offset, bytes, size); });
EM_ASYNC_JS(int, PageEndImageWrite, (int commit),
            { return await Module.tintwellEndImageWrite(commit); });
// The file's size and time of last change, into facts[0] and facts[1].
EM_ASYNC_JS(int, PageImageFacts, (double* facts), { return await Module.tintwellImageFacts(facts); });

WebChanges changes;

int FindChunk(uint64_t number) {
  for (uint32_t i = 0; i < changes.count; ++i) {
    if (changes.chunk[i] == number) return static_cast<int>(i);
  }
  return -1;
}

// From the original alone; zeros past its end, where the image has grown.
bool ReadOriginal(uint64_t offset, uint32_t size, uint8_t* buffer) {
  std::memset(buffer, 0, size);
  if (offset >= changes.originalSize) return true;
  const uint64_t room = changes.originalSize - offset;
  const uint32_t part = room < size ? static_cast<uint32_t>(room) : size;
  return part == 0 || PageRead(static_cast<double>(offset), part, buffer) != 0;
}

}  // namespace

void ChooseWebImage(uint64_t size, bool inPlace) {
  changes.originalSize = size;
  changes.size = size;
  changes.count = 0;
  changes.inPlace = inPlace;
}

bool WebImageStamp(int64_t& changed) {
  double facts[2] = {};
  if (!changes.inPlace || PageImageFacts(facts) == 0) return false;
  changed = static_cast<int64_t>(facts[1]) ^ static_cast<int64_t>(facts[0]) << 20;
  return true;
}

const WebChanges& WebImageChanges() {
  return changes;
}

bool ReadImageFile(void*, uint64_t offset, uint32_t size, uint8_t* buffer) {
  if (offset > changes.size || size > changes.size - offset) return false;
  if (!ReadOriginal(offset, size, buffer)) return false;
  const uint64_t end = offset + size;
  for (uint32_t i = 0; i < changes.count; ++i) {
    const uint64_t from = changes.chunk[i] * kWebChunk;
    const uint64_t to = from + kWebChunk;
    if (to <= offset || from >= end) continue;
    const uint64_t start = from > offset ? from : offset;
    const uint64_t stop = to < end ? to : end;
    std::memcpy(buffer + (start - offset), changes.bytes[i] + (start - from), stop - start);
  }
  return true;
}

bool WriteImageFile(void*, uint64_t offset, uint32_t size, const uint8_t* buffer) {
  const uint64_t end = offset + size;
  for (uint64_t number = offset / kWebChunk; number * kWebChunk < end; ++number) {
    const uint64_t from = number * kWebChunk;
    int slot = FindChunk(number);
    if (slot < 0) {
      if (changes.count == kWebChunks) return false;
      slot = static_cast<int>(changes.count);
      // A chunk written in part keeps the rest of what was there.
      if (!ReadOriginal(from, kWebChunk, changes.bytes[slot])) return false;
      changes.chunk[slot] = number;
      ++changes.count;
    }
    const uint64_t start = from > offset ? from : offset;
    const uint64_t stop = from + kWebChunk < end ? from + kWebChunk : end;
    std::memcpy(changes.bytes[slot] + (start - from), buffer + (start - offset), stop - start);
  }
  if (end > changes.size) changes.size = end;
  return true;
}

// In place, what was written since the last flush reaches the file in one
// step: the browser writes it aside and puts it in place only once all of it
// is written, so a failure leaves the file as the last flush did. Afterwards
// the file itself holds it, and the chunks are free again.
bool FlushImageFile(void*) {
  if (!changes.inPlace || changes.count == 0) return true;
  if (PageBeginImageWrite() == 0) return false;
  bool written = true;
  for (uint32_t i = 0; i < changes.count && written;) {
    // Chunks of consecutive numbers in consecutive slots go as one part.
    uint32_t next = i + 1;
    while (next < changes.count && changes.chunk[next] == changes.chunk[next - 1] + 1) ++next;
    const uint64_t from = changes.chunk[i] * kWebChunk;
    const uint64_t room = changes.size - from;
    const uint64_t span = uint64_t{next - i} * kWebChunk;
    const auto part = static_cast<uint32_t>(room < span ? room : span);
    written = PageWriteImagePart(static_cast<double>(from), changes.bytes[i], part) != 0;
    i = next;
  }
  if (PageEndImageWrite(written ? 1 : 0) == 0 || !written) return false;
  changes.originalSize = changes.size;
  changes.count = 0;
  return true;
}

FileStatus OpenImageFile(const char*, ImageFile& file, int&, ImageUse use) {
  file = ImageFile{};
  ServeImageFile(file, changes.size, use == ImageUse::kWriting);
  return FileStatus::kOpened;
}

void CloseImageFile(ImageFile& file) {
  file = ImageFile{};
}

void DescribeFileError(int error, char* text, size_t size) {
  if (size > 0) std::snprintf(text, size, "%s", std::strerror(error));
}

}  // namespace fat
