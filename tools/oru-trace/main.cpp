// oru-trace: writes the .trace line tables of a module built with -g, and wraps a link so that
// the module carries them.
//
//   oru-trace [-o OUT.s] [-v] MODULE        the section as assembly (standard output without -o)
//   oru-trace link [-v] -- CC ARGS...       link, generate, link again with the section
//
// The link is run as given, its output read, and the section assembled and linked in with a
// second run of the same command. The second link may move code (the section's own relocations
// grow the dynamic relocation table), so its output is read again: when the addresses moved, a
// third link uses the table of the second, which has the same size and relocations, and the
// result is checked once more.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "trace_model.h"

using namespace oru::trace;

namespace {

bool verbose = false;

int usage() {
  fprintf(stderr, "usage: oru-trace [-o OUT.s] [-v] MODULE\n"
                  "       oru-trace link [-v] -- CC ARGS...\n");
  return 2;
}

bool generate(const char *module, Section *s, bool *pic) {
  Module m;
  std::string err;
  if (!read_module(module, &m, &err)) {
    fprintf(stderr, "oru-trace: %s: %s\n", module, err.c_str());
    return false;
  }
  *s = encode(m);
  *pic = m.pic;
  if (verbose)
    fprintf(stderr, "oru-trace: %s: %zu routine pieces, %zu files, %u records, .trace %zu bytes, .debug_line %llu bytes\n",
            module, m.pieces.size(), m.files.size(), s->records, s->bytes.size(),
            (unsigned long long)m.debug_line_size);
  return true;
}

bool write_file(const std::string &path, const std::string &text) {
  FILE *f = fopen(path.c_str(), "w");
  if (!f) {
    fprintf(stderr, "oru-trace: cannot write %s: %s\n", path.c_str(), strerror(errno));
    return false;
  }
  const bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  return fclose(f) == 0 && ok;
}

// Runs argv (no shell between) and returns its exit status, or 127 when it could not start.
int run(const std::vector<std::string> &args) {
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  if (verbose) {
    fprintf(stderr, "oru-trace:");
    for (const std::string &a : args) fprintf(stderr, " %s", a.c_str());
    fprintf(stderr, "\n");
  }
  const pid_t pid = fork();
  if (pid < 0) return 127;
  if (pid == 0) {
    execvp(argv[0], argv.data());
    fprintf(stderr, "oru-trace: cannot run %s: %s\n", argv[0], strerror(errno));
    _exit(127);
  }
  int st;
  while (waitpid(pid, &st, 0) < 0)
    if (errno != EINTR) return 127;
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// The link's output file, as the compiler driver names it.
std::string output_of(const std::vector<std::string> &cmd) {
  std::string out = "a.out";
  for (size_t i = 1; i < cmd.size(); ++i) {
    if (cmd[i] == "-o" && i + 1 < cmd.size())
      out = cmd[++i];
    else if (cmd[i].size() > 2 && cmd[i].compare(0, 2, "-o") == 0)
      out = cmd[i].substr(2);
  }
  return out;
}

struct TempDir {
  std::string path;
  std::vector<std::string> files;
  ~TempDir() {
    for (const std::string &f : files) unlink(f.c_str());
    if (!path.empty()) rmdir(path.c_str());
  }
};

int link_main(const std::vector<std::string> &cmd) {
  const std::string out = output_of(cmd);
  if (int st = run(cmd)) return st;

  TempDir tmp;
  const char *base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/oru-trace.XXXXXX";
  if (!mkdtemp(tmpl.data())) {
    fprintf(stderr, "oru-trace: cannot make a temporary directory: %s\n", strerror(errno));
    return 1;
  }
  tmp.path = tmpl;
  const std::string asm_path = tmp.path + "/trace.s", obj = tmp.path + "/trace.o";
  tmp.files = {asm_path, obj};

  auto fail = [&](const char *why) {
    fprintf(stderr, "oru-trace: %s: %s\n", out.c_str(), why);
    unlink(out.c_str());
    return 1;
  };
  Section linked, now;
  bool pic;
  if (!generate(out.c_str(), &linked, &pic)) return fail("no .trace section generated");
  for (int round = 0; round < 2; ++round) {
    if (!write_file(asm_path, to_assembly(linked, pic))) return fail("cannot write the section");
    // The section is assembled by the same driver, without the link's flags (no -g: it must add
    // no line information of its own).
    if (run({cmd[0], "-c", "-x", "assembler", asm_path, "-o", obj}) != 0) return fail("cannot assemble the section");
    std::vector<std::string> relink = cmd;
    relink.push_back(obj);
    if (int st = run(relink)) return st;
    if (!generate(out.c_str(), &now, &pic)) return fail("the relinked module cannot be read");
    if (now.bytes == linked.bytes) return 0;
    linked = std::move(now);
  }
  return fail("code addresses still move between links; no section that matches them");
}

} // namespace

int main(int argc, char **argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "link") {
    size_t i = 1;
    for (; i < args.size() && args[i] != "--"; ++i) {
      if (args[i] == "-v")
        verbose = true;
      else
        return usage();
    }
    if (i + 1 >= args.size()) return usage();
    return link_main(std::vector<std::string>(args.begin() + long(i) + 1, args.end()));
  }
  const char *out = nullptr, *module = nullptr;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-o" && i + 1 < args.size())
      out = argv[1 + ++i];
    else if (args[i] == "-v")
      verbose = true;
    else if (!module && args[i][0] != '-')
      module = argv[1 + i];
    else
      return usage();
  }
  if (!module) return usage();
  Section s;
  bool pic;
  if (!generate(module, &s, &pic)) return 1;
  const std::string text = to_assembly(s, pic);
  if (out) return write_file(out, text) ? 0 : 1;
  return fwrite(text.data(), 1, text.size(), stdout) == text.size() ? 0 : 1;
}
