// Finding a file anywhere on a volume: every directory walked depth first,
// in the order the directories list their entries, with bounds on depth and
// on the directories visited, so that neither a deep nor a damaged tree can
// hold the walk. A directory whose first cluster is already on the way down
// (a loop in a damaged tree) is not entered again. Nothing is allocated: the
// caller owns the walk's state and the places it gathers.
#pragma once

#include <cstdint>

#include "fat/volume.h"

namespace fat {

// Directories below the root on one way down, and directories in all.
inline constexpr uint32_t kSearchDepth = 32;
inline constexpr uint32_t kSearchDirectories = 10000;
// "/" and up to kSearchDepth short names of at most 12 characters.
inline constexpr uint32_t kSearchPathCapacity = kSearchDepth * 13 + 2;
// The places a search holds; more are counted, not kept.
inline constexpr uint32_t kSearchPlaces = 64;

enum class SearchResult : uint8_t {
  kOk,
  kTooMany,    // a bound was reached: what was found is not all there is
  kReadError,  // the disk refused a read
};

// One directory on the way down.
struct SearchLevel {
  DirCursor cursor;
  uint32_t cluster = 0;     // its first cluster, the root's own for the root
  uint16_t pathLength = 0;  // its path's length in SearchWalk::path
};

// The walk's state.
struct SearchWalk {
  SearchLevel levels[kSearchDepth + 1];
  DirCursor scan;  // a directory looked through for the name
  bool failed = false;
  Entry entry;
  char path[kSearchPathCapacity] = {};
  uint32_t directories = 0;  // visited so far, the root included
};

// What FindEverywhere gathers: each place as "/" for the root, else short
// names joined by '/' from the root ("/GAMES/VORLUND").
struct SearchPlaces {
  char places[kSearchPlaces][kSearchPathCapacity] = {};
  uint32_t held = 0;   // places[0..held)
  uint32_t found = 0;  // every place found, held or not
  SearchWalk walk;
};

// Called with each place; the path lasts only for the call.
using SearchVisit = void (*)(void* context, const char* path);

// Walks the whole volume: visit gets every directory holding a file (not a
// directory) named name, each before those below it, matched by short or long name without regard
// to case, hidden and system files too; with name null, every directory.
SearchResult WalkVolume(Volume& volume, const char* name, SearchWalk& walk, SearchVisit visit,
                        void* context);

// The directories holding name, gathered into places.
SearchResult FindEverywhere(Volume& volume, const char* name, SearchPlaces& places);

}  // namespace fat
