// A real terminal emulator (libvterm) to read what our bytes show, cell by
// cell, for comparison with the console model.
#pragma once

#include <cstdint>
#include <string>

#include "screen/console.h"

struct VTerm;
struct VTermScreen;

namespace tintwell::testing {

class Emulator {
 public:
  Emulator(int rows = kRows, int columns = kColumns);
  ~Emulator();
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  void Feed(const char* bytes, size_t length);
  void Feed(const std::string& bytes) { Feed(bytes.data(), bytes.size()); }

  uint32_t Glyph(int row, int column) const;  // 1-based; a blank for an empty cell
  int Foreground(int row, int column) const;  // ANSI index 0..15; -1 for the default
  int Background(int row, int column) const;
  bool Blink(int row, int column) const;
  int CursorRow() const;  // 1-based
  int CursorColumn() const;

  // Differences from the model in glyphs and colours, one line each; empty
  // when the emulator shows exactly what the model holds.
  std::string Compare(const Console& console) const;

 private:
  VTerm* vt_;
  VTermScreen* screen_;
};

}  // namespace tintwell::testing
