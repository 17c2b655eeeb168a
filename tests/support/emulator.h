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

  // As a terminal window is resized: the cells that still fit stay.
  void Resize(int rows, int columns);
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
  // The same over the emulator's rows 1..rows, each against the model's row
  // shift lower down (after the terminal has scrolled by shift rows).
  std::string Compare(const Console& console, int rows, int shift) const;

  // The modes a program may leave behind.
  bool CursorVisible() const { return cursorVisible_; }
  bool PenIsDefault() const;  // colours default, no blink, bold or reverse
  // Whether a character written past the last column wraps; writes into the
  // screen, so it comes after every other look.
  bool ProbeAutowrap();

 private:
  static int OnTermProp(int prop, void* value, void* user);
  VTerm* vt_;
  VTermScreen* screen_;
  int rows_;
  int columns_;
  bool cursorVisible_ = true;
};

}  // namespace tintwell::testing
