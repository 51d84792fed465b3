// oru-info [--cpuid-file FILE [--disable LIST] [--json]] [--json]
#include <stdlib.h>
#include <string.h>

#include "info.h"

static int usage() {
  fprintf(stderr, "usage: oru-info [--json] [--cpuid-file FILE [--disable LIST]]\n");
  return 2;
}

int main(int argc, char **argv) {
  using namespace oru::info;
  bool json = false;
  const char *file = nullptr, *disable = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--json"))
      json = true;
    else if (!strcmp(argv[i], "--cpuid-file") && i + 1 < argc)
      file = argv[++i];
    else if (!strcmp(argv[i], "--disable") && i + 1 < argc)
      disable = argv[++i];
    else
      return usage();
  }
  if (disable && !file) return usage();
  static oru::cpu::ReplaySource replay;
  Context ctx;
  if (file) {
    std::string err;
    if (!replay.load(file, &err)) {
      fprintf(stderr, "oru-info: %s\n", err.c_str());
      return 1;
    }
    if (disable) {
      replay.disable = disable;
      replay.disable_set = true;
    }
    ctx.src.replay = &replay;
    ctx.replay = true;
    const char *base = strrchr(file, '/');
    ctx.dump_name = base ? base + 1 : file;
  }
  Writer w(json);
  report(w, ctx);
  return 0;
}
