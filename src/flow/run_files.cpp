#include "flow/run_files.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "fat/detect.h"
#include "fat/partitions.h"
#include "flow/problem.h"
#include "target/target_image.h"

namespace tintwell {
namespace {

// Why a volume found in an image is none this program reads.
const char* VolumeRefusal(fat::OpenResult result) {
  switch (result) {
    case fat::OpenResult::kOk: return "";
    case fat::OpenResult::kReadError: return "its boot sector can't be read";
    case fat::OpenResult::kExfat: return "an exFAT volume, not FAT";
    case fat::OpenResult::kNtfs: return "an NTFS volume, not FAT";
    case fat::OpenResult::kDos1Floppy:
      return "a DOS 1.x floppy without a BPB, which is not supported";
    case fat::OpenResult::kLargeSectors: return "a FAT volume with sectors larger than 512 bytes";
    case fat::OpenResult::kNotFat: return "no FAT volume";
    default: return "a FAT boot sector that is not valid";
  }
}

const char* NameOf(const fat::Holder& holder) {
  return holder.name[0] != '\0' ? holder.name : "another program";
}

constexpr const char* kTooManyToSearch = "too many directories to search; name one with -C";

// Searched for the target when the root of an image has none; -1 when the
// run goes on, else the exit status after one line.
int SearchImage(Options& options, RunFiles& files, std::FILE* err) {
  fat::Volume& volume = files.image.volume;
  static fat::Entry entry;
  if (fat::FindEntry(volume, files.image.directory, kTargetName, entry) != fat::Result::kNotFound) {
    return -1;  // the root's own comes first, whatever it turns out to be
  }
  fat::SearchPlaces& search = files.search;
  static char line[fat::kSearchPlaces * fat::kSearchPathCapacity + 256];
  switch (fat::FindEverywhere(volume, kTargetName, search)) {
    case fat::SearchResult::kOk: break;
    case fat::SearchResult::kTooMany: WriteProblem(err, options.image, kTooManyToSearch); return 2;
    case fat::SearchResult::kReadError:
      WriteProblem(err, options.image, "read error while searching it for VORLUND.EXE");
      return 1;
  }
  if (search.found == 0) {
    // The screen shows its own guidance on a missing target.
    if (options.script == ScriptAction::None) return -1;
    WriteProblem(err, options.image, "no VORLUND.EXE anywhere in it");
    return 1;
  }
  if (search.found > 1) {
    size_t used = 0;
    auto add = [&](const char* text) {
      int n = std::snprintf(line + used, sizeof line - used, "%s", text);
      if (n > 0) used += static_cast<size_t>(n);
      if (used >= sizeof line) used = sizeof line - 1;
    };
    std::snprintf(line, sizeof line, "%s holds VORLUND.EXE in %u places: ", options.image,
                  static_cast<unsigned>(search.found));
    used = std::strlen(line);
    for (uint32_t i = 0; i < search.held; ++i) {
      if (i > 0) add(", ");
      add(search.places[i]);
    }
    if (search.held < search.found) add(", ...");
    add("; choose one with -C");
    WriteProblem(err, nullptr, line);
    return 2;
  }
  if (fat::FindPath(volume, search.places[0], entry) != fat::Result::kOk) {
    WriteProblem(err, options.image, "read error while searching it for VORLUND.EXE");
    return 1;
  }
  files.image.directory = entry;
  options.directories[0] = search.places[0];
  options.directoryCount = 1;
  files.searched = true;
  return -1;
}

// Whether path is an image read without starting another program: raw or
// VHD, not a virtual machine's disk that qemu-nbd would serve.
bool ReadsDirectly(const char* path) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  static uint8_t head[512];
  std::memset(head, 0, sizeof head);
  std::fread(head, 1, sizeof head, file);
  std::fclose(file);
  return fat::IdentifyContainer(head) == fat::Found::kUnknown;
}

#if TINTWELL_NBD
const char* RoleOf(fat::VmRole role) {
  switch (role) {
    case fat::VmRole::kImage: return "the disk image";
    case fat::VmRole::kExtent: return "its extent";
    case fat::VmRole::kDataFile: return "its data file";
    case fat::VmRole::kBacking: return "its backing file";
    case fat::VmRole::kParent: return "its parent";
  }
  return "a file of it";
}

// A path as the shell takes it back, quoted where it must be.
void ShellWord(const char* word, char* out, size_t size) {
  bool plain = word[0] != '\0';
  for (const char* at = word; *at != '\0' && plain; ++at) {
    const char c = *at;
    plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            std::strchr("._/+-,=@%", c) != nullptr;
  }
  if (plain) {
    std::snprintf(out, size, "%s", word);
    return;
  }
  size_t used = 0;
  const auto put = [&](char c) {
    if (used + 1 < size) out[used++] = c;
  };
  put('\'');
  for (const char* at = word; *at != '\0'; ++at) {
    if (*at == '\'') {
      for (char c : {'\'', '\\', '\'', '\''}) put(c);
    } else {
      put(*at);
    }
  }
  put('\'');
  if (size > 0) out[used] = '\0';
}

// printf into line, cut short where it must be: a name may be as long as
// the line.
__attribute__((format(printf, 3, 4))) void Say(char* line, size_t size, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(line, size, format, arguments);
  va_end(arguments);
}

// Why a virtual machine's disk was refused, in one line.
void WordVmProblem(const char* path, const fat::VmProblem& problem, char* line, size_t size) {
  const char* format = fat::VmFormatName(problem.kind);
  const char* name = problem.name;
  const char* role = RoleOf(problem.role);
  switch (problem.check) {
    case fat::VmCheck::kUsable: break;
    case fat::VmCheck::kUnreadable:
      Say(line, size, "%s: %s, a file of the %s disk, can't be read.", path, name, format);
      return;
    case fat::VmCheck::kDamaged:
      Say(line, size, "%s: the %s disk's header or descriptor is damaged (%s).", path, format,
          name);
      return;
    case fat::VmCheck::kEncrypted:
      Say(line, size, "%s is an encrypted %s disk; this program takes no passphrases.", path,
          format);
      return;
    case fat::VmCheck::kFormatUnnamed:
      Say(line, size,
          "%s: its backing file %s has no format recorded, which QEMU would guess; "
          "qemu-img rebase -u -F FORMAT -b %s %s records it.",
          path, name, name, path);
      return;
    case fat::VmCheck::kNotLocal:
      Say(line, size, "%s names %s, which is not a plain local file.", path, name);
      return;
    case fat::VmCheck::kOutsideFolder:
      Say(line, size, "%s: %s %s lies outside the disk's folder.", path, role, name);
      return;
    case fat::VmCheck::kLink:
      Say(line, size, "%s: %s %s is a symbolic link, which QEMU would write through.", path, role,
          name);
      return;
    case fat::VmCheck::kNotAFile:
      Say(line, size, "%s: %s %s is not a regular file.", path, role, name);
      return;
    case fat::VmCheck::kOtherFormat:
      Say(line, size, "%s: %s %s is a %s disk, whose own backing files this program doesn't check.",
          path, role, name, problem.format);
      return;
    case fat::VmCheck::kTooDeep:
      Say(line, size, "%s: its chain of backing files is deeper than %d.", path, fat::kVmMaxDepth);
      return;
    case fat::VmCheck::kDifferencingVdi:
      Say(line, size,
          "%s is a differencing VDI, a snapshot that needs its parent disk, which QEMU "
          "doesn't open.",
          path);
      return;
    case fat::VmCheck::kNoServer: {
      // The way without them: a raw copy named after the disk, which keeps
      // its name when it is already an .img.
      const char* slash = std::strrchr(path, '/');
      const char* dot = std::strrchr(path, '.');
      const size_t length = std::strlen(path);
      const size_t stem = dot != nullptr && dot > (slash != nullptr ? slash + 1 : path)
                              ? static_cast<size_t>(dot - path)
                              : length;
      char target[fat::kVmPathSize + 16];
      std::snprintf(target, sizeof target, "%.*s%s", static_cast<int>(stem), path,
                    std::strcmp(path + stem, ".img") == 0 ? "-raw.img" : ".img");
      char from[fat::kVmPathSize * 4 + 8];
      char to[sizeof target * 4 + 8];
      ShellWord(path, from, sizeof from);
      ShellWord(target, to, sizeof to);
      Say(line, size,
          "%s is a %s disk; reading it needs qemu-nbd (Debian: qemu-utils) and libnbd "
          "(libnbd0), or convert it: qemu-img convert -O raw %s %s",
          path, format, from, to);
      return;
    }
    case fat::VmCheck::kNeedsRepair: {
      char word[fat::kVmPathSize * 4 + 8];
      ShellWord(path, word, sizeof word);
      Say(line, size, "%s needs repair first: qemu-img check -r all %s.", path, word);
      return;
    }
  }
  Say(line, size, "%s can't be used.", path);
}
#endif

}  // namespace

int ListImage(const Options& options, RunFiles& files, std::FILE* out, std::FILE* err) {
  bool completing = options.script != ScriptAction::Find;
  if (completing && !ReadsDirectly(options.image)) return 1;
  static char line[fat::kImageLineSize];
  if (OpenImageFiles(files.image, options.image, options.partition, "", line, sizeof line,
                     fat::ImageUse::kReading) != ImageOpen::kOpened) {
    if (!completing) WriteProblem(err, nullptr, line);
    return completing ? 1 : 2;
  }
  int status = 0;
  if (options.script == ScriptAction::ListPartitions) {
    const fat::PartitionTable& table = files.image.image.found.partitions;
    status = 1;
    for (uint32_t i = 0; i < table.count; ++i) {
      if (!fat::IsFatType(table.entries[i].type)) continue;
      std::fprintf(out, "%u\n", table.entries[i].number);
      status = 0;
    }
  } else {
    static fat::SearchWalk walk;
    struct Counted {
      std::FILE* out;
      uint32_t count;
    } counted{out, 0};
    auto visit = [](void* context, const char* path) {
      auto& c = *static_cast<Counted*>(context);
      std::fprintf(c.out, "%s\n", path);
      ++c.count;
    };
    const char* name = completing ? nullptr : kTargetName;
    switch (fat::WalkVolume(files.image.volume, name, walk, visit, &counted)) {
      case fat::SearchResult::kOk: status = counted.count > 0 ? 0 : 1; break;
      case fat::SearchResult::kTooMany:
        if (!completing) {
          WriteProblem(err, options.image, kTooManyToSearch);
        }
        status = 2;
        break;
      case fat::SearchResult::kReadError:
        if (!completing) WriteProblem(err, options.image, "read error while searching it");
        status = 1;
        break;
    }
  }
  CloseImageFiles(files.image);
  return status;
}

bool ListsImage(ScriptAction script) {
  return script == ScriptAction::Find || script == ScriptAction::ListDirectories ||
         script == ScriptAction::ListPartitions;
}

void SavedLine(const char* place, bool keeping, char* line, size_t size) {
  // "-C ." is where the run started: named as it would be without it.
  while (place[0] == '.' && (place[1] == '/' || place[1] == '\\')) place += 2;
  std::snprintf(line, size,
                keeping ? "Saved %s; the original is kept as VORLUND.OLD." : "Saved %s.", place);
}

const char* SearchedPlace(const Options& options, const RunFiles& files) {
  if (!files.searched) return nullptr;
  static char place[kPlaceCapacity];
  PlaceOf(options, kTargetName, place);
  return place;
}

int OpenRunFiles(Options& options, RunFiles& files, std::FILE* err) {
  if (options.image == nullptr) {
    DosOpenDirectory(files.fs, ".");
    return -1;
  }
  char path[kImagePathCapacity];
  if (!JoinImagePath(options.directories, options.directoryCount, path)) {
    WriteProblem(err, options.image, "the directory's path is too long");
    return 2;
  }
  static char line[fat::kImageLineSize];
  // --get and a dry run write nothing, so they take no lock that keeps
  // readers out; a dry run is refused all the same by what would refuse
  // the save.
  const fat::ImageUse use = options.script == ScriptAction::Get ? fat::ImageUse::kReading
                            : options.dryRun                    ? fat::ImageUse::kTrying
                                                                : fat::ImageUse::kWriting;
  const ImageOpen opened =
      OpenImageFiles(files.image, options.image, options.partition, path, line, sizeof line, use);
  switch (opened) {
    case ImageOpen::kOpened: break;
    case ImageOpen::kAttached: {
      const char* device = files.image.image.file.place;
      // A line cut short still names the device.
      if (std::snprintf(line, sizeof line,
                        "%s is attached to %s; use --image %s, or detach it (losetup -d %s).",
                        options.image, device, device, device) >= 0) {
        WriteProblem(err, nullptr, line);
      }
      return 2;
    }
    case ImageOpen::kInUse: {
      const fat::Image& image = files.image.image;
      const fat::ImageFile& file = image.file;
      if (image.holderFound) {
        PrintImageWriter(err, options.image, image.holder);
      } else if (file.held) {
        PrintImageWriter(err, options.image, file.holder);
      } else if (file.locker.pid != 0) {
        std::snprintf(line, sizeof line,
                      "%s is in use by another program (%s, process %ld); close it, then try "
                      "again.",
                      options.image, NameOf(file.locker), file.locker.pid);
        WriteProblem(err, nullptr, line);
      } else {
        WriteProblem(err, nullptr, line);
      }
      return 2;
    }
    case ImageOpen::kNotFat:
    case ImageOpen::kNoDirectory:
    case ImageOpen::kRefused: {
      const fat::Image& image = files.image.image;
      if (image.status == fat::ImageStatus::kMounted) {
        const char* point = image.file.place;
        // A line cut short still names the mount point.
        if (std::snprintf(line, sizeof line,
                          "%s is mounted on %s; unmount it (umount %s), then try again.",
                          options.image, point, point) >= 0) {
          WriteProblem(err, nullptr, line);
        }
        return 2;
      }
#if TINTWELL_NBD
      if (image.vmProblem.check != fat::VmCheck::kUsable) {
        WordVmProblem(options.image, image.vmProblem, line, sizeof line);
      } else
#endif
      {
        ImageRefusalLine(files.image, opened, options.image, path, line, sizeof line);
      }
      WriteProblem(err, nullptr, line);
      return 2;
    }
  }
  // A dry run says what the save would meet.
  const fat::Image& image = files.image.image;
  if (options.dryRun &&
      (image.saveWouldMeetHolder || image.saveWouldMeetQemu || image.saveWouldMeetRepair)) {
    if (image.saveWouldMeetRepair) {
#if TINTWELL_NBD
      fat::VmProblem problem = image.vmProblem;
      problem.check = fat::VmCheck::kNeedsRepair;
      WordVmProblem(options.image, problem, line, sizeof line);
      WriteProblem(err, nullptr, line);
#endif
    } else if (image.saveWouldMeetHolder) {
      PrintImageWriter(err, options.image, image.holder);
    } else {
      std::snprintf(line, sizeof line, "%s is in use by another program.", options.image);
      WriteProblem(err, nullptr, line);
    }
    CloseImageFiles(files.image);
    return 2;
  }
  if (options.directoryCount == 0) {
    if (int status = SearchImage(options, files, err); status >= 0) {
      CloseImageFiles(files.image);
      return status;
    }
  }
  UseImageFiles(files.fs, files.image);
  return -1;
}

bool JoinImagePath(const char* const* directories, int count, char (&path)[kImagePathCapacity]) {
  size_t used = 0;
  path[0] = '\0';
  for (int i = 0; i < count; ++i) {
    const char* part = directories[i];
    if (part[0] == '/' || part[0] == '\\') used = 0;
    int wrote = std::snprintf(path + used, sizeof path - used, "%s%s", used > 0 ? "/" : "", part);
    if (wrote < 0 || static_cast<size_t>(wrote) >= sizeof path - used) return false;
    used += static_cast<size_t>(wrote);
  }
  return true;
}

void ImageRefusalLine(const ImageFiles& files, ImageOpen opened, const char* path,
                      const char* directory, char* line, size_t size) {
  if (opened == ImageOpen::kNotFat) {
    std::snprintf(line, size, "%s: %s.", path, VolumeRefusal(files.refusal));
  } else if (opened == ImageOpen::kNoDirectory) {
    const fat::Result found = files.directoryFound;
    const char* why = found == fat::Result::kNotFound || found == fat::Result::kNotDirectory
                          ? "no such directory in the image"
                          : "the image can't be read";
    std::snprintf(line, size, "%s: %s: %s.", path, directory, why);
  }
}

void CloseRunFiles(RunFiles& files) {
  DosCloseDirectory(files.fs);
  CloseImageFiles(files.image);
}

void PrintImageWriter(std::FILE* err, const char* path, const fat::Holder& holder) {
  static char line[fat::kImageLineSize];
  std::snprintf(line, sizeof line,
                "%s is open in another program (%s, process %ld); close it, then try again.", path,
                NameOf(holder), holder.pid);
  WriteProblem(err, nullptr, line);
}

void ImageWriterLine(const char* path, const fat::Holder& holder, char (&line)[81]) {
  // The file's own name, cut short from the front when the line would not
  // fit.
  const char* name = path;
  for (const char* at = path; *at != '\0'; ++at) {
    if ((*at == '/' || *at == '\\') && at[1] != '\0') name = at + 1;
  }
  char rest[80];
  std::snprintf(rest, sizeof rest, " is open in %s (process %ld).", NameOf(holder), holder.pid);
  const size_t tail = std::strlen(rest);
  const size_t room = sizeof line - 1 - tail;
  size_t length = std::strlen(name);
  size_t used = 0;
  if (length > room) {
    std::memcpy(line, "...", 3);
    used = 3;
    name += length - (room - 3);
    length = room - 3;
  }
  std::memcpy(line + used, name, length);
  std::memcpy(line + used + length, rest, tail + 1);
}

}  // namespace tintwell
