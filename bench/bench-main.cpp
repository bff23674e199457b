// SPDX-License-Identifier: GPL-2.0-or-later
// Benchmarks, reported as ratios against a baseline measured in the same run.
// A real libobs runs underneath (obs_startup needs an X display) so that the
// source writes into a real FreeType text source.
#include <benchmark/benchmark.h>

#include "client/client.hpp"

#include <obs.h>

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

qel::Client *benchClient = nullptr;

void setUpSourceHost(); // source-bench.cpp
void tearDownSourceHost();

int main(int argc, char **argv)
{
	QCoreApplication app(argc, argv);
	benchmark::Initialize(&argc, argv);
	base_set_log_handler([](int, const char *, va_list, void *) {}, nullptr);
	if (!obs_startup("en-US", nullptr, nullptr)) {
		std::fprintf(stderr, "obs_startup failed (is there an X display?)\n");
		return 2;
	}
	setUpSourceHost();
	benchClient = new qel::Client();
	benchmark::RunSpecifiedBenchmarks();
	delete benchClient;
	tearDownSourceHost();
	obs_shutdown();
	benchmark::Shutdown();
	return 0;
}
