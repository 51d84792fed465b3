// Differential fuzzing of the start-up environment reader against a plain model: the input is an
// environment file; the value of the first entry named "ZYREL_ISA_DISABLE" cut to 511 bytes.
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "cpu/liboru_libc_impl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string env((const char *)data, size);
  const std::string name = "ZYREL_ISA_DISABLE";
  std::string want;
  bool found = false;
  for (size_t at = 0; at < env.size() && !found;) {
    size_t end = env.find('\0', at);
    if (end == std::string::npos) end = env.size();
    const std::string entry = env.substr(at, end - at);
    if (entry.compare(0, name.size() + 1, name + "=") == 0) {
      want = entry.substr(name.size() + 1, 511);
      found = true;
    }
    at = end + 1;
  }
  FILE *f = tmpfile();
  if (!f) return 0;
  fwrite(data, 1, size, f);
  fflush(f);
  rewind(f);
  char value[512];
  memset(value, 'X', sizeof value);
  value[0] = '\0';
  oru::cpu::getenv_from_fd(fileno(f), name.c_str(), value, sizeof value);
  fclose(f);
  if (want != value) __builtin_trap();
  return 0;
}
