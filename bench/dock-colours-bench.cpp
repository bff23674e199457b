// SPDX-License-Identifier: GPL-2.0-or-later
#include "dock/dock-colours.hpp"

#include <benchmark/benchmark.h>

namespace {

const qel::Rgb white{0xff, 0xff, 0xff};

// Baseline: one contrast check, all that a colour that already reads costs.
void BM_ContrastRatio(benchmark::State &state)
{
	qel::Rgb colour{0xf3, 0xf4, 0xf6};
	const qel::Rgb background{0x1d, 0x1f, 0x26};
	for (auto _ : state) {
		benchmark::DoNotOptimize(qel::contrastRatio(colour, background));
		colour.blue ^= 1;
	}
}
BENCHMARK(BM_ContrastRatio);

// The dock's colours for a theme, chosen again on every palette or style
// change: on the default theme every fixed colour reads; on Light all but
// two are replaced, three of them by a search over lightness.
void BM_DockColours(benchmark::State &state, qel::Rgb background, qel::Rgb text)
{
	for (auto _ : state) {
		benchmark::DoNotOptimize(qel::dockColours(background, text));
		background.blue ^= 1;
	}
}
BENCHMARK_CAPTURE(BM_DockColours, default_theme, qel::Rgb{0x1d, 0x1f, 0x26}, white);
BENCHMARK_CAPTURE(BM_DockColours, light_theme, qel::Rgb{0xd3, 0xd3, 0xd3}, qel::Rgb{0x0a, 0x0a, 0x0a});

} // namespace
