// Measures the arithmetic the pair kernels are bound by, in nanoseconds:
//   add_latency   one dependent double addition (a left-to-right sum adds one term per step)
//   div2, sqrt2   one two-lane division / square root, many in flight (throughput)
//   div_sqrt      one two-lane division plus one two-lane square root, many in flight
//   div3_sqrt     three two-lane divisions plus one two-lane square root, many in flight
// Printed as "name value" lines for bench_biot_savart.py. x86-64 only (SSE2 is baseline there).
// The unit costs are a lower bound for the kernels: each pair needs these operations at least.
#include <emmintrin.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

template <typename F>
double best_ns(F f, long ops) {
    double best = 1e300;
    for (int r = 0; r < 7; ++r) {
        const auto t0 = Clock::now();
        f();
        const auto t1 = Clock::now();
        best = std::min(best, std::chrono::duration<double, std::nano>(t1 - t0).count() / ops);
    }
    return best;
}

volatile double sink;

}  // namespace

int main() {
    const long n = 20000000;

    const double add_latency = best_ns(
        [&] {
            double s = 1.0;
            for (long i = 0; i < n; ++i) asm volatile("addsd %1, %0" : "+x"(s) : "x"(1e-30));
            sink = s;
        },
        n);

    // Eight independent chains keep the unit busy; each op depends only on its own chain.
    auto throughput = [&](int divs, int sqrts) {
        const long rounds = n / 8;
        return best_ns(
            [&] {
                // Operands keep generic mantissas and stable magnitudes (the divider's speed
                // depends on its operands): x -> d / x alternates between two values and
                // x -> sqrt(x + c) settles at an irrational fixed point.
                __m128d a[8];
                for (int k = 0; k < 8; ++k) a[k] = _mm_set1_pd(1.7320508075688772 + 0.1234567 * k);
                const __m128d d = _mm_set1_pd(1.2345678901234567);
                const __m128d c = _mm_set1_pd(2.718281828459045);
                for (long i = 0; i < rounds; ++i) {
                    int k = 0;
                    for (int q = 0; q < divs; ++q, ++k) a[k] = _mm_div_pd(d, a[k]);
                    for (int q = 0; q < sqrts; ++q, ++k) a[k] = _mm_sqrt_pd(_mm_add_pd(a[k], c));
                    asm volatile(""
                                 : "+x"(a[0]), "+x"(a[1]), "+x"(a[2]), "+x"(a[3]), "+x"(a[4]),
                                   "+x"(a[5]), "+x"(a[6]), "+x"(a[7]));
                }
                double s = 0.0;
                for (int k = 0; k < 8; ++k) s += _mm_cvtsd_f64(a[k]);
                sink = s;
            },
            rounds);
    };

    std::printf("add_latency %.4f\n", add_latency);
    std::printf("div2 %.4f\n", throughput(8, 0) / 8.0);
    std::printf("sqrt2 %.4f\n", throughput(0, 8) / 8.0);
    std::printf("div_sqrt %.4f\n", throughput(4, 4) / 4.0);
    std::printf("div3_sqrt %.4f\n", throughput(6, 2) / 2.0);
    return 0;
}
