// One check of the settings password against its stored record (read the
// file, parse the record, derive, compare), against a bare PBKDF2-HMAC-SHA256
// of the same password, salt and count: the work the check cannot avoid.
// Goal: check / bare <= 1.05.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <unistd.h>

#include "dialogs/kro_password_protector.h"
#include "kro_bench_support.h"

namespace {

// Set by main before the benchmarks run, because password_path() builds on it at each call.
std::string folder;
// Assigned, not added to, at the end of BM_ratio, so with repetitions the last run counts. Both
// stay 0 if a filter leaves that benchmark out.
double check_ns = 0, bare_ns = 0;  // the ratio run's sums

std::string password_path()
{
    return folder + "/password.txt";
}

void BM_password_check(benchmark::State &state)
{
    const std::string path = password_path();
    for (auto _ : state)
        benchmark::DoNotOptimize(kro_password_file::unlocks(path, "stage manager"));
}

void BM_bare_pbkdf2(benchmark::State &state)
{
    const unsigned char salt[kro_password_record::salt_bytes] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    unsigned char out[kro_password_record::hash_bytes];
    const std::string password = "stage manager";
    for (auto _ : state) {
        // The comparison holds only while the stored record uses this same iteration count, since
        // PBKDF2's time grows in proportion to it.
        PKCS5_PBKDF2_HMAC(password.data(), int(password.size()), salt, sizeof salt,
                          kro_password_record::default_iterations, EVP_sha256(), sizeof out, out);
        benchmark::DoNotOptimize(out);
    }
}

// Both in turn, so that the ratio compares like with like on a busy machine.
void BM_ratio(benchmark::State &state)
{
    const std::string path = password_path();
    const unsigned char salt[kro_password_record::salt_bytes] = {};
    unsigned char out[kro_password_record::hash_bytes];
    const std::string password = "stage manager";
    // Returns nanoseconds. The nanosecond difference may be negative, and the seconds make up for
    // it: from 1.9 s to 2.1 s gives 1e9 - 8e8 = 2e8. The monotonic clock keeps changes of the
    // system time out of the result.
    auto time_of = [](auto &&work) {
        timespec a{}, b{};
        clock_gettime(CLOCK_MONOTONIC, &a);
        work();
        clock_gettime(CLOCK_MONOTONIC, &b);
        return double(b.tv_sec - a.tv_sec) * 1e9 + double(b.tv_nsec - a.tv_nsec);
    };
    double check = 0, bare = 0;
    for (auto _ : state) {
        // Timed by hand, because the framework's own time for an iteration covers both halves
        // together.
        check += time_of([&] { benchmark::DoNotOptimize(kro_password_file::unlocks(path, password)); });
        bare += time_of([&] {
            PKCS5_PBKDF2_HMAC(password.data(), int(password.size()), salt, sizeof salt,
                              kro_password_record::default_iterations, EVP_sha256(), sizeof out, out);
            benchmark::DoNotOptimize(out);
        });
    }
    if (bare > 0) {
        state.counters["check_over_bare"] = check / bare;
        state.counters["goal"] = 1.05;
        check_ns = check;
        bare_ns = bare;
    }
}

}  // namespace

BENCHMARK(BM_password_check)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_bare_pbkdf2)->Unit(benchmark::kMillisecond);
// The fixed count makes each sum cover 20 runs, however long one takes.
BENCHMARK(BM_ratio)->Iterations(20)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // A writable array, since mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/kro_password_bench_XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    folder = pattern;
    std::string error;
    // The record must exist before any benchmark reads it, under the same password that they pass.
    if (!kro_password_file::store(password_path(), "stage manager", error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    kro_bench::print_ratio("password check / bare PBKDF2", check_ns, bare_ns, 1.05);
    // The file goes first, as rmdir removes only an empty directory.
    std::remove(password_path().c_str());
    rmdir(folder.c_str());
    return 0;
}
