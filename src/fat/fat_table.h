// The live FAT, a sector pair at a time in the volume's cache, levelled into
// every other copy by CommitFat; FAT32's FSInfo around the changes; the walk
// over free clusters; and the checks and frees of whole chains.
#pragma once

#include <cstdint>

#include "fat/volume.h"

namespace fat {

// cluster must be at most clusterCount + 1, which the FAT is known to hold.
Result GetFat(Volume& v, uint32_t cluster, uint32_t& value);
// Into the cache only, marked to be written back and levelled.
Result SetFat(Volume& v, uint32_t cluster, uint32_t value);
// A step that failed before its commit leaves nothing behind to be written
// later by a read that happens to evict the cache; r is given back.
Result DropFatOnError(Volume& v, Result r);
// The changes so far into the live FAT, flushed, then the same sectors into
// every other copy, flushed: a cut in between leaves copies that differ but
// are each intact.
Result CommitFat(Volume& v);

// FAT32's free count and hint, read once before the first change.
Result LoadFsInfo(Volume& v);
// Before the FAT changes: both fields unknown, so that a cut part-way leaves
// no free count that is wrong, only one that is not given.
Result MarkFsInfoUnknown(Volume& v);
// After: kept true, or both fields unknown when the count is not known.
Result StoreFsInfo(Volume& v);

// A walk over free clusters from the hint, once round the volume at most.
// The same walk over an unchanged FAT finds the same clusters, which lets the
// content go to disk before the chain that claims it.
struct FreeScan {
  uint32_t next;
  uint32_t visited;
};
FreeScan StartScan(const Volume& v);
// kNoSpace once the walk has been round.
Result NextFree(Volume& v, FreeScan& scan, uint32_t& found);

// The chain holds exactly the clusters the size needs, each inside the
// volume, the last marked end of chain; so no loop goes unnoticed.
Result CheckChain(Volume& v, uint32_t first, uint32_t size);
// Frees a chain already checked by CheckChain, in the live FAT only.
Result FreeChain(Volume& v, uint32_t first, uint32_t length);

}  // namespace fat
