#include "flow/run_files.h"

namespace tintwell {

int OpenRunFiles(const Options& options, RunFiles& files, std::FILE* err) {
  if (options.image == nullptr) {
    DosOpenDirectory(files.fs, ".");
    return -1;
  }
  char path[kImagePathCapacity];
  if (!JoinImagePath(options.directories, options.directoryCount, path)) {
    std::fprintf(err, "tintwell: %s: the directory's path is too long\n", options.image);
    return 2;
  }
  static char line[fat::kImageLineSize];
  const bool reading = options.script == ScriptAction::Get;
  if (OpenImageFiles(files.image, options.image, options.partition, path, line, sizeof line,
                     reading) != ImageOpen::kOpened) {
    std::fprintf(err, "tintwell: %s\n", line);
    return 2;
  }
  UseImageFiles(files.fs, files.image);
  return -1;
}

void CloseRunFiles(RunFiles& files) {
  DosCloseDirectory(files.fs);
  CloseImageFiles(files.image);
}

}  // namespace tintwell
