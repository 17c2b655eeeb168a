#include "flow/run_files.h"

#include "flow/problem.h"

namespace tintwell {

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
  // A dry run writes nothing, so it takes no lock that keeps readers out.
  if (OpenImageFiles(files.image, options.image, options.partition, path, line, sizeof line,
                     !options.dryRun) != ImageOpen::kOpened) {
    WriteProblem(err, nullptr, line);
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
