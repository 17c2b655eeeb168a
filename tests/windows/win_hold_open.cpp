// Another program with a disk image open, as an emulator keeps it: opened
// sharing reading and writing with everyone, as the C library's fopen does,
// and held until its standard input ends. Says "held" or "refused N" (the
// error) on its standard output first.
//
//   win_hold_open.exe PATH read|write
#include <windows.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const bool write = std::strcmp(argv[2], "write") == 0;
  HANDLE file = CreateFileA(argv[1], GENERIC_READ | (write ? GENERIC_WRITE : 0),
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::printf("refused %lu\n", GetLastError());
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  char byte = 0;
  DWORD got = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &got, nullptr) != 0 && got > 0) {
  }
  CloseHandle(file);
  return 0;
}
