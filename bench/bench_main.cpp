// quorvel_bench: every stage of the conversion at SHARP scale, each beside its bare baseline.
// The pipeline writes its developer trace to standard output on every call; it is sent to the
// null device (unless --keep-trace is given) and the results table goes to standard error.
// --benchmark_out=FILE --benchmark_out_format=json keeps the figures (scripts/bench does).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <iostream>

int main(int argc, char** argv) {
  bool keepTrace = false;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--keep-trace") == 0) {
      keepTrace = true;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!keepTrace) {
#if defined(_WIN32)
    const char* nullDevice = "NUL";
#else
    const char* nullDevice = "/dev/null";
#endif
    if (!std::freopen(nullDevice, "w", stdout)) return 1;
  }
  benchmark::ConsoleReporter console(benchmark::ConsoleReporter::OO_Tabular);
  console.SetOutputStream(&std::cerr);
  console.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&console);
  benchmark::Shutdown();
  return 0;
}
