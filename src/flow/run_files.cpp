#include "flow/run_files.h"

#include <cstdio>
#include <cstring>

#include "flow/problem.h"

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

}  // namespace

int OpenRunFiles(const Options& options, RunFiles& files, std::FILE* err) {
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
      const fat::ImageFile& file = files.image.image.file;
      if (file.held) {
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
    case ImageOpen::kRefused:
      ImageRefusalLine(files.image, opened, options.image, path, line, sizeof line);
      WriteProblem(err, nullptr, line);
      return 2;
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
