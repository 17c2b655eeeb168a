// nbd-floor FORMAT DISK: the least a program can do to read a virtual
// machine's disk through qemu-nbd: start it read-only through libnbd's
// socket activation, read the first 4 KiB, end. The floor --get is measured
// against.
#include <libnbd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s FORMAT DISK\n", argv[0]);
    return 2;
  }
  nbd_handle* handle = nbd_create();
  if (handle == nullptr) return 1;
  char program[] = "qemu-nbd";
  char formatOption[] = "-f";
  char readOnly[] = "--read-only";
  char* command[] = {program, formatOption, argv[1], readOnly, argv[2], nullptr};
  static char block[4096];
  const bool read = nbd_connect_systemd_socket_activation(handle, command) == 0 &&
                    nbd_pread(handle, block, sizeof block, 0, 0) == 0;
  if (!read) std::fprintf(stderr, "nbd-floor: %s\n", nbd_get_error());
  nbd_shutdown(handle, 0);
  nbd_close(handle);
  return read ? 0 : 1;
}
