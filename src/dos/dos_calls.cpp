/*
 * Puts the program's own handlers on three interrupt vectors, prints through DOS, and restores the
 * vectors as the process ends. TakeVectors saves each old address in gVectors, which Exit reads to
 * put them back.
 */
#include "dos/dos_calls.h"

namespace tintwell::dos {
namespace {

struct Vector {
  uint8_t number;
  void (*handler)();
  uint16_t offset = 0;
  uint16_t segment = 0;
  bool taken = false;
};

Vector gVectors[] = {
    {0x1B, dos_break_handler}, {0x23, dos_break_handler}, {0x24, dos_critical_handler}};

void SetVector(uint8_t number, uint16_t segment, uint16_t offset) {
  DosRegs r;
  r.ax = static_cast<uint16_t>(0x2500 | number);
  r.ds = segment;
  r.dx = offset;
  Call21(r);
}

}  // namespace

// Call it once: a second call would save the program's own handlers as the old ones.
void TakeVectors() {
  for (Vector& v : gVectors) {
    DosRegs r;
    r.ax = static_cast<uint16_t>(0x3500 | v.number);
    Call21(r);
    v.offset = r.bx;
    v.segment = r.es;
    SetVector(v.number, DataSegment(), Offset(reinterpret_cast<const void*>(v.handler)));
    v.taken = true;
  }
}

void Print(const char* text) {
  uint16_t length = 0;
  while (text[length] != '\0') ++length;
  if (length == 0) return;
  DosRegs r;
  r.ax = 0x4000;
  r.bx = 1;
  r.cx = length;
  r.dx = Offset(text);
  r.ds = DataSegment();
  Call21(r);
}

void Exit(int status) {
  for (Vector& v : gVectors) {
    // An entry never taken still holds 0:0, which must not be installed.
    if (v.taken) SetVector(v.number, v.segment, v.offset);
    v.taken = false;
  }
  DosRegs r;
  r.ax = static_cast<uint16_t>(0x4C00 | (status & 0xFF));
  Call21(r);
  for (;;) {
  }
}

}  // namespace tintwell::dos
