// The services of real-mode DOS and the BIOS, called through their
// interrupts, and the few far accesses the program makes: all of them
// within 16-bit offsets, as a real 386 in real mode demands.
#pragma once

#include <cstdint>

struct DosRegs {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, ds = 0, es = 0;
  uint16_t flags = 0;
};

extern "C" {
void dos_interrupt(uint8_t number, DosRegs* regs);
void dos_break_handler();
void dos_critical_handler();
extern volatile uint8_t dos_break_flag;
extern volatile uint8_t dos_critical_seen;
extern uint16_t dos_image_segment;
}

namespace tintwell::dos {

inline constexpr uint16_t kCarry = 0x0001;
inline constexpr uint16_t kZero = 0x0040;

inline uint16_t DataSegment() {
  uint16_t segment;
  asm volatile("mov %%ds, %0" : "=r"(segment));
  return segment;
}

// A near address as the 16-bit offset DOS takes.
inline uint16_t Offset(const void* p) {
  return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p));
}

// INT 21h; false when DOS reports a failure (carry), its code then in ax.
inline bool Call21(DosRegs& r) {
  dos_interrupt(0x21, &r);
  return (r.flags & kCarry) == 0;
}

inline uint8_t FarGet(uint16_t segment, uint16_t offset) {
  uint8_t value;
  asm volatile("mov %w1, %%fs\n\tmovb %%fs:(%%bx), %0"
               : "=q"(value)
               : "r"(segment), "b"(offset)
               : "memory");
  return value;
}

inline void FarPut(uint16_t segment, uint16_t offset, uint8_t value) {
  asm volatile("mov %w0, %%fs\n\tmovb %2, %%fs:(%%bx)"
               :
               : "r"(segment), "b"(offset), "q"(value)
               : "memory");
}

// count words from a near buffer to segment:0, in one string move.
inline void CopyWordsOut(uint16_t segment, const void* from, uint16_t count) {
  uint32_t source = reinterpret_cast<uintptr_t>(from);
  uint32_t words = count;
  asm volatile("pushw %%es\n\tmov %w2, %%es\n\txorl %%edi, %%edi\n\tcld\n\trep movsw\n\tpopw %%es"
               : "+S"(source), "+c"(words)
               : "r"(segment)
               : "edi", "memory");
}

inline uint16_t FarGetWord(uint16_t segment, uint16_t offset) {
  return static_cast<uint16_t>(FarGet(segment, offset) | FarGet(segment, offset + 1) << 8);
}

inline void FarPutWord(uint16_t segment, uint16_t offset, uint16_t value) {
  FarPut(segment, offset, static_cast<uint8_t>(value));
  FarPut(segment, offset + 1, static_cast<uint8_t>(value >> 8));
}

// INT 1Bh, 23h and 24h, to the program's handlers until Exit.
void TakeVectors();
// Writes text up to its end through DOS's standard output (handle 1).
void Print(const char* text);
// Ends the run: every vector taken given back first.
[[noreturn]] void Exit(int status);

}  // namespace tintwell::dos
