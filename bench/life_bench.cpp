// One Life generation on the 48 by 30 grid under B3/S23 with a wrapped
// border, from the same random soup three ways: the engine's step, the
// literal per-neighbour step it must match, and Golly's bgolly on its
// bounded torus of the same size. Prints microseconds per generation for
// each, then the ratios.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "life.h"
#include "life_literal.h"

extern char** environ;

namespace {

LifeGrid soup() {
  std::mt19937 gen(1);
  LifeGrid g;
  for (auto& column : g)
    for (auto& cell : column) cell = gen() % 2;
  return g;
}

void engine_load(const LifeGrid& g) {
  life_parse_rule("b3s23w");
  for (int x = 0; x < LIFE_W; x++)
    for (int y = 0; y < LIFE_H; y++) life_set_cell(x, y, g[x][y]);
}

int population(const LifeGrid& g) {
  int n = 0;
  for (const auto& column : g)
    for (unsigned char cell : column) n += cell != 0;
  return n;
}

void BM_LifeStepFast(benchmark::State& state) {
  engine_load(soup());
  for (auto _ : state) {
    life_step_cells();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_LifeStepFast)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_LifeStepLiteral(benchmark::State& state) {
  const LifeRule rule = {
      {3, -1, -1, -1, -1, -1, -1, -1, -1}, {2, 3, -1, -1, -1, -1, -1, -1, -1}, BORDER_WRAP};
  LifeGrid g = soup();
  for (auto _ : state) {
    g = literal_step(g, rule);
    benchmark::DoNotOptimize(g);
  }
}
BENCHMARK(BM_LifeStepLiteral)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The soup as an RLE file on bgolly's torus of 48 by 30.
std::string write_rle(const LifeGrid& g) {
  char name[] = "/tmp/vok-soup-XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) return "";
  std::string rle = "x = 48, y = 30, rule = B3/S23:T48,30\n";
  for (int y = 0; y < LIFE_H; y++) {
    for (int x = 0; x < LIFE_W; x++) rle += g[x][y] ? 'o' : 'b';
    rle += y + 1 < LIFE_H ? "$\n" : "!\n";
  }
  bool ok = write(fd, rle.data(), rle.size()) == ssize_t(rle.size());
  close(fd);
  return ok ? name : "";
}

// Runs bgolly for that many generations: its standard output, and the
// seconds it took; the seconds are negative when it could not run.
double run_bgolly(const std::string& rle, int generations, std::string* out) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, pipefd[0]);
  std::string m = std::to_string(generations);
  const char* argv[] = {"bgolly", "-m", m.c_str(), rle.c_str(), nullptr};
  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  int spawned = posix_spawnp(&pid, "bgolly", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipefd[1]);
  char buf[4096];
  for (ssize_t n; (n = read(pipefd[0], buf, sizeof(buf))) > 0;) out->append(buf, size_t(n));
  close(pipefd[0]);
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

// bgolly prints "<generation>: <population>" for every generation.
int bgolly_population(const std::string& out, int generation) {
  // Appended piece by piece: gcc 12 warns falsely (-Wrestrict) on the sum.
  std::string key = "\n";
  key += std::to_string(generation);
  key += ": ";
  size_t at = out.find(key);
  return at == std::string::npos ? -1 : atoi(out.c_str() + at + key.size());
}

// Each iteration times bgolly over a long run less a short one, which takes
// its start-up and file reading out of the figure, and reports that time per
// generation. First it makes sure bgolly and the engine agree on the soup.
void BM_LifeStepBgolly(benchmark::State& state) {
  const int SHORT_RUN = 100, LONG_RUN = 20000;
  LifeGrid g = soup();
  std::string rle = write_rle(g);
  std::string out;
  if (rle.empty() || run_bgolly(rle, SHORT_RUN, &out) < 0) {
    state.SkipWithError("bgolly cannot run (Debian package golly)");
    return;
  }
  engine_load(g);
  for (int i = 0; i < SHORT_RUN; i++) life_step_cells();
  if (bgolly_population(out, SHORT_RUN) != population(life_grid())) {
    state.SkipWithError("bgolly and the engine disagree on the soup");
    unlink(rle.c_str());
    return;
  }
  for (auto _ : state) {
    std::string ignored;
    double short_run = run_bgolly(rle, SHORT_RUN, &ignored);
    double long_run = run_bgolly(rle, LONG_RUN, &ignored);
    state.SetIterationTime((long_run - short_run) / (LONG_RUN - SHORT_RUN));
  }
  unlink(rle.c_str());
}
BENCHMARK(BM_LifeStepBgolly)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(3);

// The console report, keeping each benchmark's time per generation: the
// median when the benchmark ran repeatedly (the other aggregates, such as the
// standard deviation, are no time per generation), else its one run.
struct RatioReporter : benchmark::ConsoleReporter {
  std::map<std::string, double> us;
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const std::string& name = run.run_name.function_name;
      if (run.run_type == Run::RT_Aggregate ? run.aggregate_name == "median" : run.repetitions <= 1)
        us[name] = run.GetAdjustedRealTime();
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const char* names[] = {"BM_LifeStepFast", "BM_LifeStepLiteral", "BM_LifeStepBgolly"};
  const char* labels[] = {"fast step", "literal step", "bgolly"};
  printf("\nmicroseconds per generation:");
  for (int i = 0; i < 3; i++)
    if (reporter.us.count(names[i])) printf(" %s %.3f;", labels[i], reporter.us[names[i]]);
  printf("\n");
  double fast = reporter.us.count(names[0]) ? reporter.us[names[0]] : 0;
  for (int i = 1; i < 3 && fast > 0; i++)
    if (reporter.us.count(names[i]))
      printf("%s / fast step: %.0f times\n", labels[i], reporter.us[names[i]] / fast);
  return 0;
}
