// oru-bench's entry: ours and the peers run interleaved by default, so that a drift of the shared
// machine's load or clock falls on both sides of a ratio alike; a later flag may still turn it off.
#include <benchmark/benchmark.h>

#include <vector>

int main(int argc, char **argv) {
  std::vector<char *> args(argv, argv + argc);
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int n = (int)args.size();
  args.push_back(nullptr);
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
