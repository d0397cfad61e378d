// SPDX-License-Identifier: GPL-3.0-or-later
// The decimal work of one order: the buy price and quantity, the amount, the text.
#include "support/decimal.hpp"

#include <benchmark/benchmark.h>

using zemrak::Decimal;

namespace {

// Times the decimal steps of pricing a buy order, each alone and then chained as one calculation.
// The inputs are parsed once before any benchmark runs, so only BM_parse times parsing. The
// rounding benchmarks prepare their unrounded value outside the timed loop, and DoNotOptimize
// keeps the compiler from dropping results nobody reads.
const Decimal kPrice = Decimal::parse("0.012345678");
const Decimal kMarkup = Decimal::parse("1.002");
const Decimal kAmount = Decimal::parse("10.37");
const Decimal kPriceStep = Decimal::parse("0.00000001");
const Decimal kQuantityStep = Decimal::parse("0.01");

void BM_multiply(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(kPrice * kMarkup);
}
BENCHMARK(BM_multiply);

void BM_divide(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(kAmount / kPrice);
}
BENCHMARK(BM_divide);

void BM_quantize_down(benchmark::State& state) {
    Decimal quantity = kAmount / kPrice;
    for (auto _ : state) benchmark::DoNotOptimize(quantity.quantize(kQuantityStep, Decimal::Rounding::Down));
}
BENCHMARK(BM_quantize_down);

void BM_quantize_half_even(benchmark::State& state) {
    Decimal price = kPrice * kMarkup;
    for (auto _ : state) benchmark::DoNotOptimize(price.quantize(kPriceStep, Decimal::Rounding::HalfEven));
}
BENCHMARK(BM_quantize_half_even);

void BM_to_string(benchmark::State& state) {
    Decimal price = (kPrice * kMarkup).quantize(kPriceStep, Decimal::Rounding::HalfEven);
    for (auto _ : state) benchmark::DoNotOptimize(price.to_string());
}
BENCHMARK(BM_to_string);

void BM_parse(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(Decimal::parse("0.01237035"));
}
BENCHMARK(BM_parse);

// Unlike the single-step benchmarks, each step here uses the rounded result of the one before. The
// price 0.012370369356 becomes 0.01237037, then 10.37 / 0.01237037 is cut to 838.29. Rounding the
// quantity down keeps the amount, about 10.36996, within 10.37.
void BM_whole_buy_order(benchmark::State& state) {
    for (auto _ : state) {
        Decimal price = (kPrice * kMarkup).quantize(kPriceStep, Decimal::Rounding::HalfEven);
        Decimal quantity = (kAmount / price).quantize(kQuantityStep, Decimal::Rounding::Down);
        benchmark::DoNotOptimize((quantity * price).to_string());
    }
}
BENCHMARK(BM_whole_buy_order);

}  // namespace
