// The files a run works on: a directory of the system's own, or one inside
// a disk image, opened before anything is drawn.
#pragma once

#include <cstdio>

#include "flow/options.h"
#include "target/dos_files.h"
#include "target/dos_files_image.h"

namespace tintwell {

// Set aside by the entry point before the run starts; large, so static.
struct RunFiles {
  DosFs fs;
  ImageFiles image;
};

// -1 when files.fs is ready for the run (in the current directory, which
// the options have entered, or in the image's directory); otherwise the exit
// status, after one line on err naming what was refused. A run that only
// reads opens an image for reading.
int OpenRunFiles(const Options& options, RunFiles& files, std::FILE* err);
void CloseRunFiles(RunFiles& files);

// Joins -C directories as they stack, each relative to the one before and
// one that begins with '/' or '\\' from the root; false when too long.
bool JoinImagePath(const char* const* directories, int count, char (&path)[kImagePathCapacity]);

// The line for an image whose volume or directory OpenImageFiles refused
// (kNotFat, kNoDirectory), naming path and directory; other outcomes leave
// line as OpenImageFiles left it.
void ImageRefusalLine(const ImageFiles& files, ImageOpen opened, const char* path,
                      const char* directory, char* line, size_t size);

// Another program had the image open for writing: the script's line, and
// the screen's, of at most 80 columns.
void PrintImageWriter(std::FILE* err, const char* path, const fat::Holder& holder);
void ImageWriterLine(const char* path, const fat::Holder& holder, char (&line)[81]);

}  // namespace tintwell
