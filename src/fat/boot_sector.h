// The volume's geometry, read from its boot sector by Open (volume.h), and
// the one way to its sectors: every read and write goes through these, which
// count the bytes for the benchmark and keep the one-sector buffer honest.
#pragma once

#include <cstdint>

#include "fat/volume.h"

namespace fat {

inline constexpr uint64_t kNoSector = ~uint64_t{0};
inline constexpr uint32_t kUnknown = 0xFFFFFFFF;
inline constexpr uint32_t kEntriesPerSector = kSectorSize / 32;
// A directory holds at most 65,536 entries; that also bounds a looping chain.
inline constexpr uint32_t kMaxDirEntries = 65536;

bool ReadVol(Volume& v, uint64_t sector, uint32_t count, uint8_t* out);
// A write over the buffered sector from elsewhere forgets the buffer.
bool WriteVol(Volume& v, uint64_t sector, uint32_t count, const uint8_t* data);
// The sector into v.buffer, unless it is there already.
bool LoadBuffer(Volume& v, uint64_t sector);
// v.buffer back to its sector; a write the disk refused forgets the buffer.
bool StoreBuffer(Volume& v);
// StoreBuffer for the sector that changes an existing file's entry: once it
// has gone out, only its flush can fail (v.entryChangeIssued).
bool StoreEntry(Volume& v);

uint64_t ClusterSector(const Volume& v, uint32_t cluster);
// A cluster number inside the data area, 2..clusterCount+1.
bool IsData(const Volume& v, uint32_t value);
uint32_t EndOfChain(const Volume& v);
bool IsEnd(const Volume& v, uint32_t value);
uint32_t ClustersFor(const Volume& v, uint32_t size);

}  // namespace fat
