// The files a run works on: a directory of the system's own, or one inside
// a disk image, opened before anything is drawn.
#pragma once

#include <cstddef>
#include <cstdio>

#include "fat/search.h"
#include "flow/options.h"
#include "target/dos_files.h"
#include "target/dos_files_image.h"

namespace tintwell {

// Room for any line about an image with a path of up to 4,096 bytes.
inline constexpr size_t kImageLineSize = 4096 + 512;

// Set aside by the entry point before the run starts; large, so static.
struct RunFiles {
  DosFs fs;
  ImageFiles image;
  // Where an image without -C was searched for the target.
  fat::SearchPlaces search;
  bool searched = false;  // and the one place found is the run's directory
};

// -1 when files.fs is ready for the run (in the current directory, which
// the options have entered, or in the image's directory); otherwise the exit
// status, after one line on err naming what was refused. A run that only
// reads opens an image for reading. In an image without -C whose root holds
// no VORLUND.EXE, the whole volume is searched: the one directory found is
// then options' own, as if -C had named it; several, or too many directories
// to search, are refused; none is refused for a script, while the screen
// goes on to its guidance.
int OpenRunFiles(Options& options, RunFiles& files, std::FILE* err);

// --find and the shell's completion lists, in an image: each directory
// holding VORLUND.EXE, every directory, or the FAT partitions, one a line on
// out; the exit status (1 when there is none). The completion's lists are
// only of raw and VHD images, and say nothing on err.
int ListImage(const Options& options, RunFiles& files, std::FILE* out, std::FILE* err);
bool ListsImage(ScriptAction script);

// The line of a save that succeeded, naming the place as the one-line
// problems do ("Saved games/VORLUND.EXE."); keeping: and VORLUND.OLD kept.
void SavedLine(const char* place, bool keeping, char* line, size_t size);

// Where the search chose the target, for the screen's line of a save that
// succeeded; null when the user named the place, or it is the current one.
const char* SearchedPlace(const Options& options, const RunFiles& files);
void CloseRunFiles(RunFiles& files);

// Joins -C directories as they stack, each relative to the one before and
// one that begins with '/' or '\\' from the root; false when too long.
bool JoinImagePath(const char* const* directories, int count, char (&path)[kImagePathCapacity]);

// The one line for an image OpenImageFiles refused, naming path (and
// directory, where it was not found): every refusal of an image, of its
// file, its container, its partitions, its volume and its holders, is
// worded here. kOpened leaves line empty.
void ImageRefusalLine(const ImageFiles& files, ImageOpen opened, const char* path,
                      const char* directory, char* line, size_t size);
// The same for an image fat::OpenImage refused (image.status says how).
void ImageLine(const char* path, const fat::Image& image, char* line, size_t size);

// Another program had the image open for writing: the script's line, and
// the screen's, of at most 80 columns.
void PrintImageWriter(std::FILE* err, const char* path, const fat::Holder& holder);
void ImageWriterLine(const char* path, const fat::Holder& holder, char (&line)[81]);

}  // namespace tintwell
