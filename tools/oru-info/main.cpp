// oru-info: the processor, and what the library chooses on it (or on a recorded report).
#include <getopt.h>
#include <stdlib.h>
#include <string.h>

#include "info.h"

#ifndef ORU_VERSION
// Must be a string literal if the build defines it: --version prints it with %s.
#define ORU_VERSION "unknown"
#endif

static const char kUsage[] =
    "usage: oru-info [--json] [--verbose] [--cpuid-file FILE [--disable LIST]]\n"
    "\n"
    "Shows the processor, the environment that changes dispatch, the variant each entry point of\n"
    "liboru takes and why, the feature vectors, the cache table and the copy thresholds.\n"
    "\n"
    "  --json              machine-readable output (fields: see tools/oru-info/README.md)\n"
    "  -v, --verbose       text view: list every dispatcher, not only the entry points\n"
    "  --cpuid-file FILE   describe a recorded CPUID report instead of this machine\n"
    "  --disable LIST      with --cpuid-file: ZYREL_ISA_DISABLE as the replayed process sees it\n"
    "  -h, --help          this text\n"
    "  -V, --version       the library version\n";

// Status 2 marks a wrong command line; a report that cannot be loaded ends with 1.
static int bad_usage(const char *why) {
  fprintf(stderr, "oru-info: %s\nTry 'oru-info --help'.\n", why);
  return 2;
}

int main(int argc, char **argv) {
  using namespace oru::info;
  // Long-only options start above the range of a char, so they cannot collide with 'h', 'v', 'V'
  // or the ':' that getopt_long returns.
  enum { kJson = 256, kFile, kDisable };
  static const option longopts[] = {{"json", no_argument, nullptr, kJson},
                                    {"verbose", no_argument, nullptr, 'v'},
                                    {"cpuid-file", required_argument, nullptr, kFile},
                                    {"disable", required_argument, nullptr, kDisable},
                                    {"help", no_argument, nullptr, 'h'},
                                    {"version", no_argument, nullptr, 'V'},
                                    {nullptr, 0, nullptr, 0}};
  bool json = false, verbose = false;
  const char *file = nullptr, *disable = nullptr;
  opterr = 0; // the messages below name the option themselves
  // The leading ':' in the option string makes a missing value come back as ':' instead of '?',
  // which gives it a message of its own.
  for (int c; (c = getopt_long(argc, argv, ":hvV", longopts, nullptr)) != -1;) {
    switch (c) {
    case kJson: json = true; break;
    case 'v': verbose = true; break;
    case kFile: file = optarg; break;
    case kDisable: disable = optarg; break;
    case 'h': fputs(kUsage, stdout); return 0;
    case 'V': printf("oru-info (liboru) %s\n", ORU_VERSION); return 0;
    // optind has already moved past the option: for "oru-info --disable" it is 2, and argv[1] is
    // the name to print.
    case ':': return bad_usage((std::string("option '") + argv[optind - 1] + "' needs a value").c_str());
    default: {
      // optopt is the unknown short option; for an unknown long one it is 0 and argv names it.
      const std::string opt = optopt ? std::string("-") + (char)optopt : std::string(argv[optind - 1]);
      return bad_usage(("unknown option '" + opt + "'").c_str());
    }
    }
  }
  if (optind < argc) return bad_usage((std::string("unexpected argument '") + argv[optind] + "'").c_str());
  // Tested after the loop, so the two options may come in either order.
  if (disable && !file) return bad_usage("--disable needs --cpuid-file");
  // ctx.src keeps a pointer to this object, so it must outlive the call of report().
  static oru::cpu::ReplaySource replay;
  Context ctx;
  ctx.verbose = verbose;
  if (file) {
    std::string err;
    if (!replay.load(file, &err)) {
      fprintf(stderr, "oru-info: %s\n", err.c_str());
      return 1;
    }
    // Applied after load(), so LIST replaces what load() left there. An empty LIST still counts as
    // set, which the environment section shows differently from unset.
    if (disable) {
      replay.disable = disable;
      replay.disable_set = true;
    }
    ctx.src.replay = &replay;
    ctx.replay = true;
    // Only the last path component is reported: "dumps/a.txt" becomes "a.txt".
    const char *base = strrchr(file, '/');
    ctx.dump_name = base ? base + 1 : file;
  }
  Writer w(json);
  report(w, ctx);
  return 0;
}
