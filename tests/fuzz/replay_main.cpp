// Runs saved inputs through a fuzz target in a loop, for measuring what an
// execution costs on the same inputs in two builds: linked in place of
// libFuzzer's own driver (its runtime without main stays, so that the
// comparisons the coverage traces are handled as in a fuzzing run). Not a
// test: it prints figures.
//
//   replay DIR [ROUNDS] [QUARTER]
//
// runs every input of DIR (or only the quarter of them, 0 to 3 by size)
// ROUNDS times and prints the CPU time an execution took, the allocations
// an execution made, and how many executions allocated more than they freed
// (libFuzzer runs those once more, looking for a leak).
#include <dirent.h>
#include <fcntl.h>
#include <sanitizer/allocator_interface.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

long g_mallocs = 0;
long g_frees = 0;

void on_malloc(const volatile void*, size_t) { ++g_mallocs; }
void on_free(const volatile void*) { ++g_frees; }

double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DIR [ROUNDS] [QUARTER]\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 10;
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            if (e->d_name[0] != '.') names.emplace_back(e->d_name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    std::vector<std::vector<uint8_t>> inputs;
    for (const std::string& n : names) {
        std::ifstream f(dir + "/" + n, std::ios::binary);
        inputs.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    if (argc > 3) {
        const int q = std::atoi(argv[3]);
        std::stable_sort(inputs.begin(), inputs.end(), [](const auto& a, const auto& b) { return a.size() < b.size(); });
        const size_t n = inputs.size();
        inputs = std::vector<std::vector<uint8_t>>(inputs.begin() + static_cast<long>(n * q / 4),
                                                   inputs.begin() + static_cast<long>(n * (q + 1) / 4));
    }
    if (inputs.empty() || rounds <= 0) {
        std::fprintf(stderr, "no inputs\n");
        return 2;
    }
    size_t bytes = 0;
    for (const auto& in : inputs) bytes += in.size();

    // The targets report on standard output, which a fuzzing run closes.
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 1);
    for (const auto& in : inputs) LLVMFuzzerTestOneInput(in.data(), in.size());  // the first time sets up

    __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
    long more_mallocs = 0, mallocs = 0;
    const double start = cpu_seconds();
    for (int r = 0; r < rounds; ++r) {
        for (const auto& in : inputs) {
            g_mallocs = g_frees = 0;
            // A copy of its own, as libFuzzer gives each execution.
            std::vector<uint8_t> copy(in);
            const long before = g_mallocs, freed_before = g_frees;
            LLVMFuzzerTestOneInput(copy.data(), copy.size());
            const long made = g_mallocs - before, freed = g_frees - freed_before;
            if (made > freed) ++more_mallocs;
            mallocs += made;
        }
    }
    const double seconds = cpu_seconds() - start;
    const double runs = static_cast<double>(rounds) * static_cast<double>(inputs.size());
    std::fprintf(stderr, "%zu inputs of %zu bytes on average, %d rounds: %.1f us an execution, %.1f allocations, %.1f%% allocating more than freeing\n",
                 inputs.size(), bytes / inputs.size(), rounds, seconds * 1e6 / runs, static_cast<double>(mallocs) / runs,
                 100.0 * static_cast<double>(more_mallocs) / runs);
    return 0;
}
