// Directory entries and their names: the raw walk over a directory's slots,
// the entry read from its 32 bytes, whether a name is taken, and the
// rewrites of one entry in place (its content fields, its name, its
// long-name parts).
#pragma once

#include <cstdint>

#include "fat/volume.h"

namespace fat {

// The next raw entry, in v.buffer; kNotFound past the directory's last slot.
Result NextRaw(Volume& v, DirCursor& cursor, uint8_t*& raw);
// A short name between its 11 bytes on the disk and an Entry's: a first
// byte of 0xE5 is stored as 0x05, as 0xE5 marks a deleted entry. Putting one
// also sets the case flags of byte 12.
void TakeShortName(const uint8_t* raw, uint8_t name[11]);
void PutShortName(uint8_t* raw, const uint8_t* name, uint8_t caseFlags);
// The fields of a raw entry; where it lives is the caller's.
void FillEntry(const Volume& v, const uint8_t* raw, Entry& out);
// Whether name (as 11 bytes and as typed) is taken in a directory.
Result NameTaken(Volume& v, uint32_t directory, const char* text);

uint16_t DosDate(const DateTime& when);
uint16_t DosTime(const DateTime& when);

// The entry's sector in v.buffer, checked to still hold that entry.
Result LoadEntry(Volume& v, const Entry& entry, uint8_t*& raw);
// A file's chain and size, and the date and time it was written (its last
// access the same day), into its raw entry.
void PutContent(const Volume& v, uint8_t* raw, uint32_t first, uint32_t size, uint16_t date,
                uint16_t time);
// A file's new chain, size, date and time and the archive bit, flushed.
Result UpdateEntry(Volume& v, Entry& entry, uint32_t first, uint32_t size, const DateTime& when);
// Marks the entry's long-name entries deleted, then either deletes the entry
// too (newName null) or gives it newName; one sector at a time, flushed, the
// long-name entries first so that no cut leaves an orphan behind.
Result RewriteEntrySet(Volume& v, const Entry& entry, const uint8_t* newName);

}  // namespace fat
