// Tintwell in a web page: the page hands in one file, VORLUND.EXE itself or
// a disk image that holds it, and gets back what a save wrote. Every rule of
// a run is the other builds'; the page keys in and draws out.
#include <emscripten.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "fat/detect.h"
#include "fat/image_file_system.h"
#include "fat/image_web.h"
#include "fat/search.h"
#include "flow/page_screens.h"
#include "flow/run_files.h"
#include "flow/run_program.h"
#include "screen/cp437.h"
#include "target/dos_files_web.h"
#include "target/target_image.h"
#include "terminal/pc_keys.h"
#include "terminal/web_console.h"

namespace tintwell {
namespace {

// What a call from the page came to.
enum PageOutcome : int {
  kPageRefused = 0,  // the file gave no run; the screen says why
  kPageRan = 1,      // a run has ended
  kPageChoose = 2,   // the image holds several; the page lists Places
};
enum FileKind : int { kNoFile = 0, kTargetFile = 1, kImageFile = 2 };
// Where a save goes: the downloads, or the user's own files through the
// handles of a folder or of one file.
enum SaveRoute : int { kDownloads = 0, kFolder = 1, kOneFile = 2 };

constexpr int kMaxPlaces = 32;

Console console;
KeyQueue queue;
RunFiles files;
RunEnd runEnd;
int kind = kNoFile;
char fileName[512];     // as the page gave it, UTF-8
char shownName[512];    // in code page 437, for the screens
char runDirectory[64];  // where a target file is staged
char places[kMaxPlaces][kImagePathCapacity];
int placeCount = 0;
int route = kDownloads;
unsigned runs = 0;
char imageLine[kImageLineSize];
char savedInPlace[96];
char savedKeeping[96];

// The page copies what the run works on into the directory of the memory
// file system: the chosen file as VORLUND.EXE, or the opened folder's
// VORLUND.EXE and VORLUND.OLD. Of each, only its first limit bytes: a target
// is at most kImageCapacity, and one byte more tells a file too large to
// load, whatever its size.
EM_ASYNC_JS(int, PageStageFiles, (const char* directory, double limit),
            { return await Module.tintwellStage(UTF8ToString(directory), limit); });

// The name in code page 437, what has no glyph there as '?'.
void ToCp437(const char* utf8, char* out, size_t size) {
  size_t used = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(utf8);
  while (*p != 0 && used + 1 < size) {
    uint32_t code = *p;
    int extra = code >= 0xF0 ? 3 : code >= 0xE0 ? 2 : code >= 0xC0 ? 1 : 0;
    if (extra > 0) code &= 0x3F >> extra;
    ++p;
    for (int i = 0; i < extra && (*p & 0xC0) == 0x80; ++i, ++p) code = code << 6 | (*p & 0x3F);
    int byte = code < 0x80 && code >= 0x20 ? static_cast<int>(code) : UnicodeToCp437(code);
    out[used++] = byte > 0 ? static_cast<char>(byte) : '?';
  }
  out[used] = '\0';
}

// The head of the chosen file, zeros past its end.
void ReadHead(uint64_t offset, uint64_t size, uint8_t (&head)[fat::kSectorSize]) {
  std::memset(head, 0, sizeof head);
  if (offset >= size) return;
  const uint64_t room = size - offset;
  fat::ReadImageFile(nullptr, offset,
                     room < sizeof head ? static_cast<uint32_t>(room) : sizeof head, head);
}

// Whether the file says it is a disk of some kind, though not one to use.
bool LooksLikeDisk(uint64_t size) {
  uint8_t head[fat::kSectorSize];
  uint8_t next[fat::kSectorSize];
  uint8_t foot[fat::kSectorSize];
  ReadHead(0, size, head);
  ReadHead(fat::kSectorSize, size, next);
  ReadHead(size >= sizeof foot ? size - sizeof foot : 0, size, foot);
  if (fat::IdentifyContainer(head) != fat::Found::kUnknown) return true;
  if (std::memcmp(head, "conectix", 8) == 0 || std::memcmp(foot, "conectix", 8) == 0) return true;
  return size >= fat::kSectorSize &&
         fat::IdentifyDisk(head, size >= 2 * fat::kSectorSize ? next : nullptr,
                           size / fat::kSectorSize) != fat::Found::kUnknown;
}

// A VORLUND.EXE a run can use at path: neither hidden nor system (the
// page's screen for an image that holds none says so of those too).
bool UsableTarget(fat::Volume& volume, const char* path) {
  fat::Entry entry;
  if (fat::FindPath(volume, path, entry) != fat::Result::kOk) return false;
  const uint8_t hiding = fat::kHiddenAttribute | fat::kSystemAttribute | fat::kDirectoryAttribute;
  return (entry.attributes & hiding) == 0;
}

// The directories of the opened image that hold a VORLUND.EXE a run can
// use, as -C takes them, found as --image finds them: the root, else a
// search of the whole volume.
int FindTargetPlaces(ImageFiles& image, char (*found)[kImagePathCapacity], int capacity) {
  fat::Entry entry;
  if (capacity < 1) return 0;
  if (fat::FindPath(image.volume, "/VORLUND.EXE", entry) == fat::Result::kOk) {
    if (!UsableTarget(image.volume, "/VORLUND.EXE")) return 0;
    std::snprintf(found[0], kImagePathCapacity, "/");
    return 1;
  }
  static fat::SearchPlaces search;
  // A bound reached or a read refused: what was found before it is offered.
  fat::FindEverywhere(image.volume, "VORLUND.EXE", search);
  int count = 0;
  static char path[kImagePathCapacity];
  for (uint32_t i = 0; i < search.held && count < capacity; ++i) {
    std::snprintf(path, sizeof path, "%s/VORLUND.EXE", search.places[i]);
    if (!UsableTarget(image.volume, path)) continue;
    std::snprintf(found[count++], kImagePathCapacity, "%s", search.places[i]);
  }
  return count;
}

const char* SavedLine(const char* line) {
  return line[0] != '\0' ? line : nullptr;
}

void SetSavedLines() {
  savedInPlace[0] = '\0';
  savedKeeping[0] = '\0';
  // In a folder, and for an image written back in place, the lines are the
  // other builds' own.
  if (route == kFolder || (route == kOneFile && kind == kImageFile)) return;
  if (route == kOneFile) {
    // A file's handle alone has nothing beside it: the original is offered.
    std::snprintf(savedKeeping, sizeof savedKeeping,
                  "Saved VORLUND.EXE; the original is offered as VORLUND.OLD.");
    return;
  }
  if (kind == kTargetFile) {
    std::snprintf(savedInPlace, sizeof savedInPlace, "Saved VORLUND.EXE to your downloads.");
    std::snprintf(savedKeeping, sizeof savedKeeping,
                  "Saved VORLUND.EXE to your downloads; the original is offered as VORLUND.OLD.");
    return;
  }
  // The image goes to the downloads under its own name, cut to fit a row.
  std::snprintf(savedInPlace, sizeof savedInPlace,
                "Saved VORLUND.EXE; %.*s goes to your downloads.", 40, shownName);
  std::snprintf(savedKeeping, sizeof savedKeeping,
                "Saved VORLUND.EXE, original kept as VORLUND.OLD; %.*s is downloaded.", 20,
                shownName);
}

int RunHere() {
  SetSavedLines();
  ClearPageBreak();
  WebConsoleHost host(console);
  ConsoleKeys keys(host, queue, IsQuitKey);
  SavedLines lines{SavedLine(savedInPlace), SavedLine(savedKeeping)};
  RunWithKeys(console, keys, files.fs, lines, runEnd);
  // A page has no exit status: the last screen stays, and keys that came
  // meanwhile go with the run.
  keys.DiscardKeys();
  console.keys = nullptr;
  ShowOnPage(console);
  return kPageRan;
}

int RunInTarget() {
  kind = kTargetFile;
  ++runs;
  std::snprintf(runDirectory, sizeof runDirectory, "/run%u", runs);
  if (mkdir(runDirectory, 0700) != 0 || PageStageFiles(runDirectory, kImageCapacity + 1.0) == 0 ||
      chdir(runDirectory) != 0) {
    DrawRefusal(console, "The file can't be read.");
    ShowOnPage(console);
    kind = kNoFile;
    return kPageRefused;
  }
  files.fs = DosFs{};
  if (route != kDownloads) files.fs.backend = &PageBackend();
  DosOpenDirectory(files.fs, ".");
  int outcome = RunHere();
  DosCloseDirectory(files.fs);
  return outcome;
}

int RunInImage(const char* directory) {
  kind = kImageFile;
  files.fs = DosFs{};
  if (const ImageOpen opened = OpenImageFiles(files.image, fileName, 0, directory);
      opened != ImageOpen::kOpened) {
    ImageRefusalLine(files.image, opened, fileName, directory, imageLine, sizeof imageLine);
    DrawRefusal(console, imageLine);
    ShowOnPage(console);
    kind = kNoFile;
    return kPageRefused;
  }
  UseImageFiles(files.fs, files.image);
  int outcome = RunHere();
  CloseImageFiles(files.image);
  return outcome;
}

// A file chosen: the target, an image, or neither.
int OpenChosen(const char* name, double size) {
  runEnd = RunEnd{};
  kind = kNoFile;
  placeCount = 0;
  std::snprintf(fileName, sizeof fileName, "%s", name);
  ToCp437(name, shownName, sizeof shownName);
  const auto bytes = static_cast<uint64_t>(size);
  // A file opened through its handle is written back in place, an image
  // sector by sector; one given by the input or a drop is downloaded.
  fat::ChooseWebImage(bytes, route == kOneFile);
  uint8_t head[fat::kSectorSize];
  ReadHead(0, bytes, head);
  // An executable is the target whatever its size or name.
  if (bytes >= 2 && head[0] == 'M' && head[1] == 'Z') return RunInTarget();
  switch (const ImageOpen opened = OpenImageFiles(files.image, fileName, 0, "")) {
    case ImageOpen::kOpened: break;
    default:
      if (!LooksLikeDisk(bytes)) return RunInTarget();
      ImageRefusalLine(files.image, opened, fileName, "", imageLine, sizeof imageLine);
      DrawRefusal(console, imageLine);
      ShowOnPage(console);
      return kPageRefused;
  }
  placeCount = FindTargetPlaces(files.image, places, kMaxPlaces);
  CloseImageFiles(files.image);
  if (placeCount == 0) {
    DrawNoTarget(console, shownName);
    ShowOnPage(console);
    return kPageRefused;
  }
  if (placeCount == 1) return RunInImage(places[0]);
  DrawChooseDirectory(console, shownName);
  ShowOnPage(console);
  return kPageChoose;
}

}  // namespace
}  // namespace tintwell

extern "C" {

// The page's calls. A file chosen: its name and size; the page reads it on
// request.
EMSCRIPTEN_KEEPALIVE int TintwellOpen(const char* name, double size) {
  tintwell::route = tintwell::kDownloads;
  return tintwell::OpenChosen(name, size);
}

// A folder (1) or one file (2) opened through the page's handles, saved in
// place: a folder's VORLUND.EXE, the file itself, or the image it is;
// name and size as above.
EMSCRIPTEN_KEEPALIVE int TintwellOpenInPlace(int how, const char* name, double size) {
  using namespace tintwell;
  route = how == kOneFile ? kOneFile : kFolder;
  if (route == kOneFile) return OpenChosen(name, size);
  runEnd = RunEnd{};
  placeCount = 0;
  std::snprintf(fileName, sizeof fileName, "%s", name);
  ToCp437(name, shownName, sizeof shownName);
  return RunInTarget();
}

// A key that gives a character, by its code point: the PC's code for it, or
// -1 where the PC has none.
EMSCRIPTEN_KEEPALIVE int TintwellKeyCode(double codePoint, int ctrl) {
  return tintwell::pc::CharacterCode(static_cast<uint32_t>(codePoint), ctrl != 0);
}

// One of the places listed, clicked.
EMSCRIPTEN_KEEPALIVE int TintwellOpenPlace(int index) {
  using namespace tintwell;
  if (index < 0 || index >= placeCount) return kPageRefused;
  return RunInImage(places[index]);
}

EMSCRIPTEN_KEEPALIVE int TintwellPlaceCount() {
  return tintwell::placeCount;
}
EMSCRIPTEN_KEEPALIVE const char* TintwellPlace(int index) {
  return index >= 0 && index < tintwell::placeCount ? tintwell::places[index] : "";
}

// How the last run ended, for what the page offers.
EMSCRIPTEN_KEEPALIVE int TintwellRoute() {
  return tintwell::route;
}
EMSCRIPTEN_KEEPALIVE int TintwellKind() {
  return tintwell::kind;
}
EMSCRIPTEN_KEEPALIVE int TintwellEndKey() {
  return tintwell::runEnd.key;
}
EMSCRIPTEN_KEEPALIVE int TintwellSaved() {
  return tintwell::runEnd.saved ? 1 : 0;
}
EMSCRIPTEN_KEEPALIVE const char* TintwellRunDirectory() {
  return tintwell::runDirectory;
}

// The changed image: its size, and each changed chunk's number and bytes.
EMSCRIPTEN_KEEPALIVE double TintwellImageSize() {
  return static_cast<double>(fat::WebImageChanges().size);
}
EMSCRIPTEN_KEEPALIVE int TintwellChangeCount() {
  return static_cast<int>(fat::WebImageChanges().count);
}
EMSCRIPTEN_KEEPALIVE double TintwellChangeChunk(int index) {
  return static_cast<double>(fat::WebImageChanges().chunk[index]);
}
EMSCRIPTEN_KEEPALIVE const uint8_t* TintwellChangeBytes(int index) {
  return fat::WebImageChanges().bytes[index];
}

}  // extern "C"

int main() {
  using namespace tintwell;
  DrawOpenRequest(console);
  ShowOnPage(console);
  return 0;
}
