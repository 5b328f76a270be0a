// Starts the installer at argv[1] the way the panel does after a download, from
// wherever this executable was copied to. Prints "started" or the error text.

#include <cstdio>

#include "service/update_installer.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s INSTALLER\n", argv[0]);
    return 2;
  }
  const auto started = mv::service::run_installer(argv[1]);
  std::printf("%s\n", started ? "started" : started.error().c_str());
  return started ? 0 : 1;
}
