/*
 * Draws the screens shown around the runs: StartScreen sets the colours, clears and puts up the
 * banner, then the Draw functions add their lines below it through Say and SayAboutName.
 */
#include "flow/page_screens.h"

#include "screen/main_screen.h"

namespace tintwell {
namespace {

void StartScreen(Console& console) {
  const uint8_t color = kMainScreenLayout.foreground;
  const uint8_t background = kMainScreenLayout.background;
  SetTextColor(console, color);
  SetTextBackground(console, background);
  ClearScreen(console);
  WriteBanner(console, color, background);
  WriteLine(console);
  WriteLine(console);
}

// One line at the cursor, then the next row.
void Say(Console& console, const char* text) {
  WriteText(console, text);
  WriteLine(console);
}

// The file's name as the user knows it, shortened so the line fits a row.
void SayAboutName(Console& console, const char* name, const char* rest) {
  int length = 0;
  while (name[length] != '\0') ++length;
  // Counts down to the columns left for the name, with one of the row kept free. In 80 columns "
  // holds no VORLUND.EXE." takes 22, which leaves 57; a longer name shows its first 54 characters
  // and "...".
  int room = kColumns - 1;
  for (const char* c = rest; *c != '\0'; ++c) --room;
  if (length > room) {
    WriteText(console, std::string_view(name, static_cast<size_t>(room - 3)));
    WriteText(console, "...");
  } else {
    WriteText(console, name);
  }
  Say(console, rest);
}

}  // namespace

void DrawOpenRequest(Console& console) {
  StartScreen(console);
  Say(console, kOpenRequest);
}

void DrawNoTarget(Console& console, const char* name) {
  StartScreen(console);
  SayAboutName(console, name, " holds no VORLUND.EXE.");
  Say(console, kOpenRequest);
}

void DrawRefusal(Console& console, const char* line) {
  StartScreen(console);
  // Only a name is shortened to the row; this line goes out as it came.
  Say(console, line);
  Say(console, kOpenRequest);
}

void DrawChooseDirectory(Console& console, const char* name) {
  StartScreen(console);
  SayAboutName(console, name, " holds VORLUND.EXE in more than one directory.");
  Say(console, "Choose the directory to work in.");
}

}  // namespace tintwell
