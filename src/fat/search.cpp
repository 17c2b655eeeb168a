#include "fat/search.h"

#include <cstring>

namespace fat {
namespace {

char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameName(const char* one, const char* other) {
  for (; *one != '\0' && *other != '\0'; ++one, ++other) {
    if (Upper(*one) != Upper(*other)) return false;
  }
  return *one == *other;
}

bool Names(const Entry& entry, const char* name) {
  return SameName(entry.name, name) ||
         (entry.longName[0] != '\0' && SameName(entry.longName, name));
}

// A directory's first cluster as its listing starts it: a ".." entry names
// the root with 0, also on FAT32.
uint32_t FirstCluster(const Volume& volume, uint32_t cluster) {
  return cluster == 0 && volume.type == FatType::kFat32 ? volume.rootCluster : cluster;
}

bool OnTheWay(const SearchWalk& walk, uint32_t depth, uint32_t cluster) {
  for (uint32_t i = 0; i <= depth; ++i) {
    if (walk.levels[i].cluster == cluster) return true;
  }
  return false;
}

const char* PathOf(SearchWalk& walk, uint32_t depth) {
  return depth == 0 ? "/" : walk.path;
}

// Whether the directory that start begins to list holds a file named name;
// walk.failed when the disk refused a read on the way.
bool Holds(Volume& volume, const DirCursor& start, const char* name, SearchWalk& walk) {
  walk.scan = start;
  walk.failed = false;
  for (;;) {
    Result r = NextEntry(volume, walk.scan, walk.entry);
    if (r != Result::kOk) {
      walk.failed = r == Result::kReadError;
      return false;
    }
    if ((walk.entry.attributes & kDirectoryAttribute) == 0 && Names(walk.entry, name)) return true;
  }
}

void Gather(void* context, const char* path) {
  auto& places = *static_cast<SearchPlaces*>(context);
  if (places.held < kSearchPlaces) {
    std::memcpy(places.places[places.held++], path, std::strlen(path) + 1);
  }
  ++places.found;
}

}  // namespace

SearchResult WalkVolume(Volume& volume, const char* name, SearchWalk& walk, SearchVisit visit,
                        void* context) {
  walk.directories = 1;
  walk.path[0] = '\0';
  Entry& entry = walk.entry;
  FindPath(volume, "", entry);
  SearchLevel& root = walk.levels[0];
  if (OpenDirectory(volume, entry, root.cursor) != Result::kOk) return SearchResult::kReadError;
  root.cluster = root.cursor.directory;
  root.pathLength = 0;
  uint32_t depth = 0;
  bool entered = true;  // the directory at depth not yet looked through
  for (;;) {
    SearchLevel& level = walk.levels[depth];
    if (entered) {
      // A directory is named before any below it, the root first.
      entered = false;
      if (name == nullptr || Holds(volume, level.cursor, name, walk)) {
        visit(context, PathOf(walk, depth));
      } else if (walk.failed) {
        return SearchResult::kReadError;
      }
    }
    Result r = NextEntry(volume, level.cursor, entry);
    if (r == Result::kReadError) return SearchResult::kReadError;
    if (r != Result::kOk) {
      // The end of this directory, or a chain that breaks off: what it
      // listed stands, and the walk goes on above it.
      if (depth == 0) return SearchResult::kOk;
      --depth;
      walk.path[walk.levels[depth].pathLength] = '\0';
      continue;
    }
    if ((entry.attributes & kDirectoryAttribute) == 0) continue;
    if (std::strcmp(entry.name, ".") == 0 || std::strcmp(entry.name, "..") == 0) continue;
    uint32_t cluster = FirstCluster(volume, entry.firstCluster);
    if (OnTheWay(walk, depth, cluster)) continue;
    if (depth == kSearchDepth || walk.directories == kSearchDirectories) {
      return SearchResult::kTooMany;
    }
    SearchLevel& below = walk.levels[depth + 1];
    if (OpenDirectory(volume, entry, below.cursor) != Result::kOk) continue;  // off the volume
    ++walk.directories;
    size_t length = level.pathLength;
    size_t part = std::strlen(entry.name);
    walk.path[length] = '/';
    std::memcpy(walk.path + length + 1, entry.name, part + 1);
    below.cluster = cluster;
    below.pathLength = static_cast<uint16_t>(length + 1 + part);
    ++depth;
    entered = true;
  }
}

SearchResult FindEverywhere(Volume& volume, const char* name, SearchPlaces& places) {
  places.held = 0;
  places.found = 0;
  return WalkVolume(volume, name, places.walk, Gather, &places);
}

}  // namespace fat
