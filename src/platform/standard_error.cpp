#include "platform/standard_error.h"

#include <unistd.h>

namespace mv::platform {

void write_stderr(std::string_view line) { (void)!write(STDERR_FILENO, line.data(), line.size()); }

}  // namespace mv::platform
