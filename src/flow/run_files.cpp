/*
 * Opens what a run works on, the current directory or a FAT volume inside a disk image, and words
 * in one line why an image can't be used. OpenRunFiles joins the -C directories, opens the image,
 * stops a dry run where a save would be stopped, searches the volume if no directory was given,
 * and last sets files.fs on the image. ListImage opens and closes an image for itself. Refusals
 * pass from ImageRefusalLine to ImageLine, and on to WordVmProblem or WordImage. Many buffers here
 * are static, so these functions are for one thread at a time.
 */
#include "flow/run_files.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#if !defined(_WIN32)
#include <sys/stat.h>

#include "base/posix_io.h"
#endif

#include "fat/detect.h"
#include "fat/partitions.h"
#include "flow/problem.h"
#include "target/target_image.h"

namespace tintwell {
namespace {

// Why a volume found in an image is none this program reads.
const char* VolumeRefusal(fat::OpenResult result) {
  // The words end up in the middle of ImageRefusalLine's "PATH: WORDS.", so they begin small and
  // carry no full stop.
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

// The last part of a path, after its last / or \ (Windows' separator too):
// the file's own name.
const char* FileNameOf(const char* path) {
  const char* name = path;
  for (const char* at = path; *at != '\0'; ++at) {
    // A separator that ends the path begins no name: "a/b/" gives "b/", not an empty string.
    if ((*at == '/' || *at == '\\') && at[1] != '\0') name = at + 1;
  }
  return name;
}

const char* NameOf(const fat::Holder& holder) {
  // An empty name means that the system told no more than that there is a holder.
  return holder.name[0] != '\0' ? holder.name : "another program";
}

// printf into line, cut short where it must be: a name may be as long as
// the line.
__attribute__((format(printf, 3, 4))) void Say(char* line, size_t size, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(line, size, format, arguments);
  va_end(arguments);
}

// A line built in parts, never past its end.
struct LineOut {
  char* line;
  size_t size;
  // Characters written so far, without the terminator; Add keeps it below size, so line + used is
  // where the next part begins.
  size_t used = 0;
};

__attribute__((format(printf, 2, 3))) void Add(LineOut& out, const char* format, ...) {
  // With room for the terminator alone there is nothing to add, and the text so far stays as it
  // is.
  if (out.used + 1 >= out.size) return;
  va_list arguments;
  va_start(arguments, format);
  const int wrote = std::vsnprintf(out.line + out.used, out.size - out.used, format, arguments);
  va_end(arguments);
  if (wrote > 0) {
    // vsnprintf returns the length the whole text would have had, not what it wrote, so used is
    // held to the room there was. With size 10 and used 6, a part of 8 characters writes 3 and
    // used becomes 9; adding 8 would put it past the end.
    const size_t room = out.size - out.used - 1;
    out.used += static_cast<size_t>(wrote) < room ? static_cast<size_t>(wrote) : room;
  }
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
  // Sized for the paths the search holds, with 256 bytes over for the image's path and the words;
  // Add cuts whatever goes beyond.
  static char line[fat::kSearchPlaces * fat::kSearchPathCapacity + 256];
  // The exit status tells the cases apart: 2 where the user can help by naming a directory, 1
  // where the target is absent or the reading failed.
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
    // Several places are never chosen between here: the line lists them, and the run ends.
    LineOut out{line, sizeof line};
    Add(out, "%s holds VORLUND.EXE in %u places: ", options.image,
        static_cast<unsigned>(search.found));
    // found counts every place, held only those whose paths were kept, so the list runs to held
    // and ends in ", ..." when there were more.
    for (uint32_t i = 0; i < search.held; ++i) {
      if (i > 0) Add(out, ", ");
      Add(out, "%s", search.places[i]);
    }
    if (search.held < search.found) Add(out, ", ...");
    Add(out, "; choose one with -C");
    WriteProblem(err, nullptr, line);
    return 2;
  }
  // The search gives a path, while the volume's functions work from a directory's entry, so the
  // one path found is looked up again.
  if (fat::FindPath(volume, search.places[0], entry) != fat::Result::kOk) {
    WriteProblem(err, options.image, "read error while searching it for VORLUND.EXE");
    return 1;
  }
  // From here on the run is as if the user had given this directory with -C: the entry serves the
  // file access, the option serves the messages that name the place.
  files.image.directory = entry;
  // This pointer leads into files.search, not into argv, so files must outlive the use of options
  // and its search must not be run again meanwhile.
  options.directories[0] = search.places[0];
  options.directoryCount = 1;
  files.searched = true;
  return -1;
}

// Whether path is an image read without starting another program: raw or
// VHD, not a virtual machine's disk that qemu-nbd would serve. Opened so
// that a named pipe can't keep the shell's completion waiting: without
// blocking, and only a regular file or a block device is read.
bool ReadsDirectly(const char* path) {
  static uint8_t head[512];
  // A file shorter than 512 bytes fills only part of head, and the buffer is static; without the
  // clearing, the rest would still hold bytes of an earlier file.
  std::memset(head, 0, sizeof head);
#if defined(_WIN32)
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  std::fread(head, 1, sizeof head, file);
  std::fclose(file);
#else
  const int fd = base::OpenFd(path, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat status {};
  // The type is asked of the open descriptor, not of the path, so the file that is checked is the
  // file that is read.
  const bool image =
      fstat(fd, &status) == 0 && (S_ISREG(status.st_mode) || S_ISBLK(status.st_mode));
  bool failed = false;
  if (image) base::ReadUpTo(fd, head, sizeof head, failed, 0);
  close(fd);
  if (!image) return false;
#endif
  // Only a head that matches no known container passes; a recognised one, such as a qcow2 disk, is
  // turned down.
  return fat::IdentifyContainer(head) == fat::Found::kUnknown;
}

// A path as the shell takes it back, quoted where it must be: the
// console's double quotes on Windows, where a name holds none.
#if defined(_WIN32)
constexpr const char* kPlainInWords = "._/+-,=@%\\:";
// A constant rather than an #if inside AddShellWord, so both ways of quoting are compiled on every
// system.
constexpr bool kWindowsQuotes = true;
#else
// The colon and the backslash are missing here, unlike on Windows, where nearly every full path
// has them; a POSIX shell takes a bare backslash as an escape, so such a word must be quoted.
constexpr const char* kPlainInWords = "._/+-,=@%";
constexpr bool kWindowsQuotes = false;
#endif
void AddShellWord(LineOut& out, const char* word) {
  // An empty word counts as not plain: without quotes the shell would see no argument at all.
  bool plain = word[0] != '\0';
  for (const char* at = word; *at != '\0' && plain; ++at) {
    const char c = *at;
    // One character outside the letters, digits and kPlainInWords is enough to have the whole word
    // quoted. The loop stops before the terminator, which strchr would otherwise find in any
    // string.
    plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            std::strchr(kPlainInWords, c) != nullptr;
  }
  if (plain) {
    Add(out, "%s", word);
  } else if (kWindowsQuotes) {
    Add(out, "\"%s\"", word);
  } else {
    Add(out, "'");
    for (const char* at = word; *at != '\0'; ++at) {
      if (*at == '\'') {
        // Nothing can be escaped within single quotes, so the quote is closed, an escaped one is
        // added and a new one opened: it's becomes 'it'\''s'.
        Add(out, "'\\''");
      } else {
        Add(out, "%c", *at);
      }
    }
    Add(out, "'");
  }
}

// "convert it: qemu-img convert -O raw PATH COPY", the copy a raw image
// named after the disk; a disk already named .img keeps its name, the copy
// gets another.
void AddConvert(LineOut& out, const char* path) {
  // The dot is looked for in the file's own name only, so that one in a directory's name, as in
  // "a.b/disk", is not taken for the start of an extension.
  const char* name = FileNameOf(path);
  const char* dot = std::strrchr(name, '.');
  const size_t length = std::strlen(path);
  // The stem is a length from the start of path, directories included. A dot that begins the name
  // doesn't count: ".hidden" has no extension and keeps its whole name.
  const size_t stem = dot != nullptr && dot > name ? static_cast<size_t>(dot - path) : length;
  static char target[fat::kVmPathSize + 16];
  // "vm/disk.qcow2" has a stem of 7 and gives "vm/disk.img"; "disk.img" gives "disk-raw.img",
  // since qemu-img would otherwise be told to write over the disk it reads.
  std::snprintf(target, sizeof target, "%.*s%s", static_cast<int>(stem), path,
                std::strcmp(path + stem, ".img") == 0 ? "-raw.img" : ".img");
  Add(out, "convert it: qemu-img convert -O raw ");
  AddShellWord(out, path);
  Add(out, " ");
  AddShellWord(out, target);
}

// Each name brings its article, to fit WordImage's "PATH is NAME, which this program doesn't
// read".
const char* ContainerName(fat::ImageFormat format) {
  switch (format) {
    case fat::ImageFormat::kQcow2: return "a qcow2 image";
    case fat::ImageFormat::kVdi: return "a VDI image";
    case fat::ImageFormat::kVmdk: return "a VMDK image";
    case fat::ImageFormat::kVhdx: return "a VHDX image";
    default: return "an image";
  }
}

// The words follow "PATH is damaged: " in WordImage, which adds the full stop.
const char* TableFaultText(fat::VhdTableFault fault) {
  switch (fault) {
    case fat::VhdTableFault::kIntoHeader: return "its block table points into its header";
    case fat::VhdTableFault::kIntoTable: return "its block table points into itself";
    case fat::VhdTableFault::kIntoFooter: return "its block table points into its footer";
    case fat::VhdTableFault::kPastEnd: return "its block table points past its end";
    case fat::VhdTableFault::kBeforeBlocks:
      return "its block table points before the end of its header and table";
    case fat::VhdTableFault::kOverlap: return "two of its blocks overlap";
    case fat::VhdTableFault::kNone: break;
  }
  return "its block table";
}

// For these two alone: any other value would come out as NTFS, so a caller must know that it has
// one of them, as PartitionName checks first.
const char* FileSystemName(fat::Found found) {
  return found == fat::Found::kExfat ? "exFAT" : "NTFS";
}

// The name of what a partition holds: its type's, made exact where the
// type covers two file systems.
const char* PartitionName(const fat::Partition& partition, fat::Found contents,
                          char (&unknown)[16]) {
  // What was found inside goes before the type byte, since type 07 is used for NTFS and exFAT
  // alike.
  if (contents == fat::Found::kExfat || contents == fat::Found::kNtfs) {
    return FileSystemName(contents);
  }
  const char* name = fat::PartitionTypeName(partition.type);
  if (name != nullptr) return name;
  // The result may point into the caller's buffer, so it is good only while that buffer lives. A
  // type of 0x0B without a name reads "type 0B", well within the 16 bytes.
  std::snprintf(unknown, sizeof unknown, "type %02X", partition.type);
  return unknown;
}

// Ends the sentence the caller began, full stop included, so nothing may be added after it. Two
// partitions read "; its partitions: 1 NTFS (07), 2 exFAT (07).".
void AddPartitions(LineOut& out, const fat::Image& image) {
  const fat::PartitionTable& table = image.found.partitions;
  Add(out, "; its partitions:");
  for (uint32_t i = 0; i < table.count; ++i) {
    // The table's entries and refusal.contents run side by side: the same index stands for the
    // same partition in both.
    const fat::Partition& partition = table.entries[i];
    char unknown[16];
    Add(out, "%s %u %s (%02X)", i == 0 ? "" : ",", partition.number,
        PartitionName(partition, image.refusal.contents[i], unknown), partition.type);
  }
  Add(out, ".");
}

// The holder named, and what to do.
void AddHolder(LineOut& out, const fat::Holder& holder) {
  // Leaves the sentence open; both callers add the full stop.
  Add(out, " (%s, process %ld); close it, then try again", NameOf(holder), holder.pid);
}

// Another program's lock holds the image: its holder named where the
// system tells.
void InUseLine(const char* path, const fat::Holder& locker, char* line, size_t size) {
  LineOut out{line, size};
  Add(out, "%s is in use by another program", path);
  // A process number of 0 means that the holder is not known; the line then ends after "another
  // program".
  if (locker.pid != 0) AddHolder(out, locker);
  Add(out, ".");
}

// Another program has the image open for writing, without a lock.
void OpenInLine(const char* path, const fat::Holder& holder, char* line, size_t size) {
  // Names the holder without a test, unlike InUseLine, so it is for callers that have found one.
  LineOut out{line, size};
  Add(out, "%s is open in another program", path);
  AddHolder(out, holder);
  Add(out, ".");
}

// Why the image's file or its volume was refused, in one line naming it.
void WordImage(const char* path, const fat::Image& image, char* line, size_t size) {
  const fat::ImageRefusal& refusal = image.refusal;
  LineOut out{line, size};
  // Sentences of one piece go through Say, those built from lists or shell words through Add. Both
  // kinds end in a full stop, and WriteProblem then adds no second one.
  switch (refusal.reason) {
    // A refusal that gives no reason shares the words for an unreadable file, so the user still
    // gets a line.
    case fat::ImageReason::kNone:
    case fat::ImageReason::kUnreadable: Say(line, size, "%s can't be read.", path); return;
    case fat::ImageReason::kContainer:
      Add(out, "%s is %s, which this program doesn't read; ", path,
          ContainerName(image.found.format));
      AddConvert(out, path);
      Add(out, ".");
      return;
    case fat::ImageReason::kTooSmall:
      Say(line, size, "%s is too small to be a disk image.", path);
      return;
    case fat::ImageReason::kDifferencingVhd:
      Say(line, size,
          "%s is a differencing VHD, which needs its parent disk; qemu-img convert -O raw makes "
          "a raw image of it.",
          path);
      return;
    case fat::ImageReason::kVhdDamaged:
      Say(line, size, "%s is a VHD whose footer or header is damaged.", path);
      return;
    case fat::ImageReason::kVhdBadTable:
      Say(line, size, "%s is damaged: %s.", path, TableFaultText(image.found.container.tableFault));
      return;
    case fat::ImageReason::kEmptyDisk: Say(line, size, "%s holds an empty disk.", path); return;
    case fat::ImageReason::kNoTable:
      Say(line, size,
          "%s has no partition %u: it has no partition table, the whole disk is one FAT volume.",
          path, refusal.partition);
      return;
    case fat::ImageReason::kGpt:
      Say(line, size, "%s is a GPT disk; only MBR partition tables are read.", path);
      return;
    case fat::ImageReason::kHolds:
      Say(line, size, "%s holds %s, not FAT.", path, FileSystemName(refusal.holds));
      return;
    case fat::ImageReason::kDos1Floppy:
      Say(line, size, "%s is a DOS 1.x floppy without a BPB, which this program doesn't read.",
          path);
      return;
    case fat::ImageReason::kNoVolume:
      Say(line, size, "%s holds no FAT volume or MBR partition table.", path);
      return;
    case fat::ImageReason::kNoPartitions:
      Say(line, size, "%s: a partition table without partitions.", path);
      return;
    case fat::ImageReason::kNoFatPartition:
      Add(out, "%s has no FAT partition", path);
      AddPartitions(out, image);
      return;
    case fat::ImageReason::kNoSuchPartition:
      Add(out, "%s has no partition %u", path, refusal.partition);
      AddPartitions(out, image);
      return;
    case fat::ImageReason::kPartitionNotFat: {
      const fat::PartitionTable& table = image.found.partitions;
      // The table is searched by the partition's number rather than indexed with it, because the
      // numbers need not follow the entries' positions; the index found also picks the matching
      // contents.
      for (uint32_t i = 0; i < table.count; ++i) {
        const fat::Partition& partition = table.entries[i];
        if (partition.number != refusal.partition) continue;
        char unknown[16];
        Add(out, "%s: partition %u is %s (%02X), not FAT", path, partition.number,
            PartitionName(partition, refusal.contents[i], unknown), partition.type);
      }
      AddPartitions(out, image);
      return;
    }
    case fat::ImageReason::kPartitionHolds:
      Say(line, size, "%s: partition %u holds %s, not FAT.", path, refusal.partition,
          FileSystemName(refusal.holds));
      return;
    case fat::ImageReason::kInUse: InUseLine(path, image.file.locker, line, size); return;
    case fat::ImageReason::kNotAnImage: {
      const fat::OtherFile kind = refusal.other;
      Say(line, size, "%s is not a disk image (%s).", path,
          kind == fat::OtherFile::kCharacterDevice ? "a character device"
          : kind == fat::OtherFile::kNamedPipe     ? "a named pipe"
                                                   : "a socket");
      return;
    }
    case fat::ImageReason::kCannotOpen: {
      char reason[256];
      // The system's own reason, put into words from the error the opening left in image.
      fat::DescribeFileError(image.error, reason, sizeof reason);
      Say(line, size, "%s: %s.", path, reason);
      return;
    }
    case fat::ImageReason::kServerFailed:
#if TINTWELL_NBD
      Say(line, size, "%s: qemu-nbd could not open this %s disk.", path,
          fat::VmFormatName(refusal.served));
#else
      Say(line, size, "%s can't be used.", path);
#endif
      return;
  }
  // The switch has no default; a value that none of its cases names still leaves a whole line
  // here, not an unset buffer.
  Say(line, size, "%s can't be used.", path);
}

#if TINTWELL_NBD
// The words stand right before a file's name, as in "its backing file base.img is not a regular
// file".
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

// Why a virtual machine's disk was refused, in one line.
void WordVmProblem(const char* path, const fat::VmProblem& problem, char* line, size_t size) {
  const char* format = fat::VmFormatName(problem.kind);
  const char* name = problem.name;
  const char* role = RoleOf(problem.role);
  LineOut out{line, size};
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
      // With -u, qemu-img rewrites only what the disk records about its backing file and converts
      // no data; -b therefore repeats the name already there. The name is thus passed twice,
      // between the two uses of path.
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
      // Two formats are at hand: problem.format belongs to the file named here, the local format
      // to the disk the user gave.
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
    case fat::VmCheck::kNoServer:
      // The way without them: a raw copy.
      Add(out,
          "%s is a %s disk; reading it needs qemu-nbd (Debian: qemu-utils) and libnbd "
          "(libnbd0), or ",
          path, format);
      AddConvert(out, path);
      return;
    case fat::VmCheck::kNeedsRepair:
      // The path appears twice: first as typed, to begin the sentence, then as a shell word, so
      // that the command can be copied.
      Add(out, "%s needs repair first: qemu-img check -r all ", path);
      AddShellWord(out, path);
      Add(out, ".");
      return;
  }
  Say(line, size, "%s can't be used.", path);
}
#endif

}  // namespace

int ListImage(const Options& options, RunFiles& files, std::FILE* out, std::FILE* err) {
  // The shell's completion runs this while the user types, so for it a failure shows only in the
  // exit status; Find is a command of its own and says what went wrong.
  bool completing = options.script != ScriptAction::Find;
  // Find skips this test, so only completion is kept from images that would need another program
  // started.
  if (completing && !ReadsDirectly(options.image)) return 1;
  static char line[kImageLineSize];
  if (const ImageOpen opened = OpenImageFiles(files.image, options.image, options.partition, "",
                                              fat::ImageUse::kReading);
      opened != ImageOpen::kOpened) {
    if (completing) return 1;
    ImageRefusalLine(files.image, opened, options.image, "", line, sizeof line);
    WriteProblem(err, nullptr, line);
    return 2;
  }
  int status = 0;
  if (options.script == ScriptAction::ListPartitions) {
    const fat::PartitionTable& table = files.image.image.found.partitions;
    // Stays 1 until a FAT partition has been printed, so an image without a partition table, or
    // with none of FAT, ends in 1.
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
    // It captures nothing, so it can be passed as a plain function pointer; the output and the
    // count reach it through context.
    auto visit = [](void* context, const char* path) {
      auto& c = *static_cast<Counted*>(context);
      // Printed as the walk goes, so a walk that fails later may already have listed some paths;
      // the status tells.
      std::fprintf(c.out, "%s\n", path);
      ++c.count;
    };
    // Completion wants the directories whatever they hold, so it gives no name to look for.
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
  // The scripts that ListImage answers; each is done once its list is printed.
  return script == ScriptAction::Find || script == ScriptAction::ListDirectories ||
         script == ScriptAction::ListPartitions;
}

// A place that begins with "../" keeps it, as its second character is no separator, while
// "././GAMES" loses both leading parts.
void SavedLine(const char* place, bool keeping, char* line, size_t size) {
  // "-C ." is where the run started: named as it would be without it.
  while (place[0] == '.' && (place[1] == '/' || place[1] == '\\')) place += 2;
  std::snprintf(line, size,
                keeping ? "Saved %s; the original is kept as VORLUND.OLD." : "Saved %s.", place);
}

const char* SearchedPlace(const Options& options, const RunFiles& files) {
  // Null tells the caller that the user knows the place already, having given it or relying on the
  // root.
  if (!files.searched) return nullptr;
  // Static because its address is returned; the next call writes over it.
  static char place[kPlaceCapacity];
  PlaceOf(options, kTargetName, place);
  return place;
}

int OpenRunFiles(Options& options, RunFiles& files, std::FILE* err) {
  if (options.image == nullptr) {
    // Without an image the current directory is opened; options.directories is not looked at here.
    DosOpenDirectory(files.fs, ".");
    return -1;
  }
  char path[kImagePathCapacity];
  // Checked before the image is opened, so a path that is too long leaves nothing to close.
  if (!JoinImagePath(options.directories, options.directoryCount, path)) {
    WriteProblem(err, options.image, "the directory's path is too long");
    return 2;
  }
  static char line[kImageLineSize];
  // --get and a dry run write nothing, so they take no lock that keeps
  // readers out; a dry run is refused all the same by what would refuse
  // the save.
  const fat::ImageUse use = options.script == ScriptAction::Get ? fat::ImageUse::kReading
                            : options.dryRun                    ? fat::ImageUse::kTrying
                                                                : fat::ImageUse::kWriting;
  const ImageOpen opened = OpenImageFiles(files.image, options.image, options.partition, path, use);
  if (opened != ImageOpen::kOpened) {
    ImageRefusalLine(files.image, opened, options.image, path, line, sizeof line);
    WriteProblem(err, nullptr, line);
    return 2;
  }
  // A dry run says what the save would meet.
  const fat::Image& image = files.image.image;
  // The image did open, as a trial needs less than a save; these flags hold what the opening
  // noticed on the way, and any of them ends the dry run with 2.
  if (options.dryRun &&
      (image.saveWouldMeetHolder || image.saveWouldMeetQemu || image.saveWouldMeetRepair)) {
    if (image.saveWouldMeetRepair) {
#if TINTWELL_NBD
      // The image is const here, so a copy of its problem is given the check that makes
      // WordVmProblem word the repair.
      fat::VmProblem problem = image.vmProblem;
      problem.check = fat::VmCheck::kNeedsRepair;
      WordVmProblem(options.image, problem, line, sizeof line);
      WriteProblem(err, nullptr, line);
#endif
    } else if (image.saveWouldMeetHolder) {
      PrintImageWriter(err, options.image, image.holder);
    } else {
      InUseLine(options.image, image.file.locker, line, sizeof line);
      WriteProblem(err, nullptr, line);
    }
    CloseImageFiles(files.image);
    return 2;
  }
  // Any -C option, even one that names the root, rules the search out.
  if (options.directoryCount == 0) {
    if (int status = SearchImage(options, files, err); status >= 0) {
      CloseImageFiles(files.image);
      return status;
    }
  }
  // Comes last because the search may have moved files.image.directory from the root to the
  // directory it found; on every refusal above, files.fs is left untouched.
  UseImageFiles(files.fs, files.image);
  return -1;
}

bool JoinImagePath(const char* const* directories, int count, char (&path)[kImagePathCapacity]) {
  size_t used = 0;
  path[0] = '\0';
  for (int i = 0; i < count; ++i) {
    const char* part = directories[i];
    // A part that begins with a separator starts over from the root, as cd would: "GAMES" and
    // "SAVES" give "GAMES/SAVES", and a further "/TOOLS" leaves only "/TOOLS". No parts at all
    // give the empty path.
    if (part[0] == '/' || part[0] == '\\') used = 0;
    int wrote = std::snprintf(path + used, sizeof path - used, "%s%s", used > 0 ? "/" : "", part);
    // snprintf returns the length it wanted, so a value that reaches the room left means a cut
    // path. That is refused, since it could name another directory; path then holds the cut text
    // and must not be used.
    if (wrote < 0 || static_cast<size_t>(wrote) >= sizeof path - used) return false;
    used += static_cast<size_t>(wrote);
  }
  return true;
}

void ImageRefusalLine(const ImageFiles& files, ImageOpen opened, const char* path,
                      const char* directory, char* line, size_t size) {
  switch (opened) {
    case ImageOpen::kOpened: Say(line, size, "%s", ""); return;
    case ImageOpen::kNotFat: Say(line, size, "%s: %s.", path, VolumeRefusal(files.refusal)); return;
    case ImageOpen::kNoDirectory: {
      const fat::Result found = files.directoryFound;
      // These two results blame the path the user gave; whatever else came back is put down to the
      // image.
      const char* why = found == fat::Result::kNotFound || found == fat::Result::kNotDirectory
                            ? "no such directory in the image"
                            : "the image can't be read";
      Say(line, size, "%s: %s: %s.", path, directory, why);
      return;
    }
    // These three need no telling apart here, because ImageLine goes by image.status itself.
    case ImageOpen::kAttached:
    case ImageOpen::kInUse:
    case ImageOpen::kRefused: ImageLine(path, files.image, line, size); return;
  }
}

void ImageLine(const char* path, const fat::Image& image, char* line, size_t size) {
  switch (image.status) {
    case fat::ImageStatus::kOpened: Say(line, size, "%s", ""); return;
    case fat::ImageStatus::kAttached: {
      // A line cut short still names the device.
      const char* device = image.file.place;
      Say(line, size, "%s is attached to %s; use --image %s, or detach it (losetup -d %s).", path,
          device, device, device);
      return;
    }
    case fat::ImageStatus::kMounted: {
      // A line cut short still names the mount point.
      const char* point = image.file.place;
      Say(line, size, "%s is mounted on %s; unmount it (umount %s), then try again.", path, point,
          point);
      return;
    }
    case fat::ImageStatus::kInUse:
      // The holder found for the image comes first, then the one noted with its file; only when
      // neither is known is it worded as a lock, whose holder may be unnamed.
      if (image.holderFound) {
        OpenInLine(path, image.holder, line, size);
      } else if (image.file.held) {
        OpenInLine(path, image.file.holder, line, size);
      } else {
        InUseLine(path, image.file.locker, line, size);
      }
      return;
    default: break;
  }
#if TINTWELL_NBD
  // Goes before WordImage, so a disk with a problem of its own format gets those words and
  // refusal.reason is not consulted.
  if (image.vmProblem.check != fat::VmCheck::kUsable) {
    WordVmProblem(path, image.vmProblem, line, size);
    return;
  }
#endif
  WordImage(path, image, line, size);
}

void CloseRunFiles(RunFiles& files) {
  // The directory may stand on the image, as UseImageFiles sets it, so it is closed while the
  // image is still open.
  DosCloseDirectory(files.fs);
  CloseImageFiles(files.image);
}

void PrintImageWriter(std::FILE* err, const char* path, const fat::Holder& holder) {
  static char line[kImageLineSize];
  OpenInLine(path, holder, line, sizeof line);
  WriteProblem(err, nullptr, line);
}

void ImageWriterLine(const char* path, const fat::Holder& holder, char (&line)[81]) {
  // The file's own name, cut short from the front when the line would not
  // fit.
  const char* name = FileNameOf(path);
  // A name from /proc is at most 15 characters; one longer is cut, so that
  // the file's name keeps room for "..." and a character of its own.
  char rest[80];
  std::snprintf(rest, sizeof rest, " is open in %.31s (process %ld).", NameOf(holder), holder.pid);
  const size_t tail = std::strlen(rest);
  // The 81 bytes are 80 characters and the terminator. For "qemu" as process 1234 the tail takes
  // 32, which leaves 48 for the file's name.
  const size_t room = sizeof line - 1 - tail;
  size_t length = std::strlen(name);
  size_t used = 0;
  if (length > room) {
    std::memcpy(line, "...", 3);
    used = 3;
    // Drops characters from the front and keeps the end, with the extension. A name of 60
    // characters in a room of 48 skips 15 and keeps 45, which with "..." and a tail of 32 makes
    // exactly 80.
    name += length - (room - 3);
    length = room - 3;
  }
  std::memcpy(line + used, name, length);
  // The one more byte is the tail's terminator, which ends the whole line.
  std::memcpy(line + used + length, rest, tail + 1);
}

}  // namespace tintwell
