// Tintwell for DOS: sets the screen colors kept inside VORLUND.EXE, in the
// current drive and directory, on the PC's own screen and keyboard.
#include <cstdint>
#include <new>

#include "dos/dos_calls.h"
#include "flow/run_program.h"
#include "target/target_image.h"
#include "terminal/dos_console.h"

// What start.S prints, with DOS's "$" end, when the run can't begin.
extern "C" const char dos_old_processor_text[] = "Tintwell needs a 386 or later.\r\n$";
extern "C" const char dos_no_memory_text[] = "Not enough memory for Tintwell.\r\n$";

// The PSP's command tail, a length byte and the text (dos.ld places it).
extern "C" const char dos_command_tail[128];

namespace {

constexpr const char* kHelp =
    "Tintwell 1.00 sets the screen colors kept inside VORLUND.EXE.\r\n"
    "Run it in the drive and directory that hold VORLUND.EXE; it takes no\r\n"
    "arguments. On its screen, the highlighted letters change the colors,\r\n"
    "S saves them into VORLUND.EXE, K saves them and keeps the original\r\n"
    "as VORLUND.OLD, and Q or Esc ends without saving.\r\n";

// /? as the first word of the command tail (PSP:80h), as of every command
// of DOS's own; anything else is ignored.
bool AsksForHelp() {
  const char* tail = dos_command_tail;
  uint8_t length = static_cast<uint8_t>(tail[0]);
  uint8_t at = 1;
  while (at <= length && (tail[at] == ' ' || tail[at] == '\t')) ++at;
  return at + 1 <= length && tail[at] == '/' && tail[at + 1] == '?' &&
         (at + 2 > length || tail[at + 2] == ' ' || tail[at + 2] == '\t' || tail[at + 2] == '\r');
}

// Bytes past the file's length stay zero, as the image's rule says.
void ClearImage() {
  for (uint32_t at = 0; at < tintwell::kImageCapacity; ++at) {
    tintwell::dos::FarPut(dos_image_segment, static_cast<uint16_t>(at), 0);
  }
}

}  // namespace

extern "C" void (*__init_array_start[])();
extern "C" void (*__init_array_end[])();

extern "C" [[noreturn]] void DosMain() {
  using namespace tintwell;
  for (auto* init = __init_array_start; init != __init_array_end; ++init) (*init)();
  if (AsksForHelp()) {
    dos::Print(kHelp);
    dos::Exit(0);
  }
  ClearImage();
  dos::TakeVectors();
  // Built here rather than stored in the program file: their starting
  // values would take 4 KiB of it.
  alignas(Console) static unsigned char consoleStore[sizeof(Console)];
  alignas(DosConsoleSession) static unsigned char sessionStore[sizeof(DosConsoleSession)];
  Console& console = *new (consoleStore) Console;
  DosConsoleSession& session = *new (sessionStore) DosConsoleSession;
  static DosFs fs;
  StartDosConsole(session, console);
  DosConsoleHost host(session);
  ConsoleKeys keys(host, session.keys, IsQuitKey);
  int status = RunWithKeys(console, keys, fs);
  FinishDosConsole(session);
  dos::Exit(status);
}
