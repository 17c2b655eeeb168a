// A real terminal emulator (libvterm) to read what our bytes show, cell by
// cell, for comparison with the console model.
#pragma once

#include <cstdint>
#include <string>

#include "screen/console.h"
#include "terminal/presenter.h"

struct VTerm;
struct VTermScreen;

namespace tintwell::test_support {

// What an 8-bit terminal should show for each byte of the model: the line
// glyphs as single lines, the shades as the checkerboard, the rest of ASCII
// as itself, the arrows as their look-alikes; 0 for any printable ASCII.
uint32_t EightBitGlyph(uint8_t byte);

class Emulator {
 public:
  // utf8 false: an 8-bit terminal, each byte one character.
  explicit Emulator(int rows = kRows, int columns = kColumns, bool utf8 = true);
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
  // 0xRRGGBB of a colour sent as 24-bit; -1 for an indexed or default one.
  long ForegroundRgb(int row, int column) const;
  long BackgroundRgb(int row, int column) const;
  int CursorRow() const;  // 1-based
  int CursorColumn() const;

  // Differences from the model in glyphs and colours, one line each; empty
  // when the emulator shows exactly what the model holds: in the ANSI
  // palette as the indices, in the PC palette as the PC's own RGB values.
  // glyphOf, where given, says what each byte of the model should show
  // instead of its code page 437 glyph; 0: any printable ASCII character.
  std::string Compare(const Console& console, Palette palette = Palette::Ansi,
                      uint32_t (*glyphOf)(uint8_t) = nullptr) const;
  // The same over the emulator's rows 1..rows, each against the model's row
  // shift lower down (after the terminal has scrolled by shift rows).
  std::string Compare(const Console& console, int rows, int shift, Palette palette = Palette::Ansi,
                      uint32_t (*glyphOf)(uint8_t) = nullptr) const;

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
  bool utf8_;
  std::string held_;  // the start of a UTF-8 character cut off by a read
};

}  // namespace tintwell::test_support
