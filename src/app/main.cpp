#include <string>
#include <string_view>
#include <vector>

#include "app/profile.h"

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv, argv + argc);
  const std::string profile = mv::app::profile_from_args(args);
  (void)profile;
  return 0;
}
