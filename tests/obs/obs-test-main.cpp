// SPDX-License-Identifier: GPL-2.0-or-later
// The main() of every libobs test program: the program says how its host is
// set up, the harness does the rest.
#include "obs-harness.hpp"

int main(int argc, char **argv)
{
	return qel::test::runObsTests(argc, argv, qel::test::harnessOptions());
}
