// What the guest's first process can't do with the tools at hand: load
// kernel modules (the guest has no kmod) and power the guest off.
//   guest_helper insmod MODULE.ko...   in the order given, dependencies first
//   guest_helper poweroff
#include <fcntl.h>
#include <sys/reboot.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "insmod") == 0) {
    for (int i = 2; i < argc; ++i) {
      int fd = open(argv[i], O_RDONLY | O_CLOEXEC);
      if (fd < 0 || (syscall(SYS_finit_module, fd, "", 0) != 0 && errno != EEXIST)) {
        std::fprintf(stderr, "%s: %s\n", argv[i], std::strerror(errno));
        return 1;
      }
      close(fd);
    }
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "poweroff") == 0) {
    sync();
    reboot(RB_POWER_OFF);
    std::perror("reboot");
    return 1;
  }
  std::fprintf(stderr, "usage: %s insmod MODULE.ko... | poweroff\n", argv[0]);
  return 2;
}
