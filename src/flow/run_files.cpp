#include "flow/run_files.h"

#include <cstdarg>
#include <cstring>
#include <initializer_list>

#include "flow/problem.h"

namespace tintwell {
namespace {

const char* NameOf(const fat::Holder& holder) {
  return holder.name[0] != '\0' ? holder.name : "another program";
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
  // readers out.
  const fat::ImageUse use = options.script == ScriptAction::Get || options.dryRun
                                ? fat::ImageUse::kReading
                                : fat::ImageUse::kWriting;
  switch (
      OpenImageFiles(files.image, options.image, options.partition, path, line, sizeof line, use)) {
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
    default: {
      const fat::Image& image = files.image.image;
      if (image.status == fat::ImageStatus::kMounted) {
        const char* point = image.file.place;
        // A line cut short still names the mount point.
        if (std::snprintf(line, sizeof line,
                          "%s is mounted on %s; unmount it (umount %s), then try again.",
                          options.image, point, point) >= 0) {
          WriteProblem(err, nullptr, line);
        }
      } else if (image.holderFound) {
        PrintImageWriter(err, options.image, image.holder);
      } else {
#if TINTWELL_NBD
        if (image.vmProblem.check != fat::VmCheck::kUsable) {
          WordVmProblem(options.image, image.vmProblem, line, sizeof line);
        }
#endif
        WriteProblem(err, nullptr, line);
      }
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
  UseImageFiles(files.fs, files.image);
  return -1;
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
