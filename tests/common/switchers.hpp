// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

// Stand-ins for the front end's two switching calls, for test programs that
// run without OBS's front end (real OBS is the end-to-end suite's).

#include "automation/automation.hpp"

#include <string>
#include <vector>

namespace qel::test {

// Records what the front end would have been asked to show, as "program
// Camera" or "preview Slides". User-interface thread only, as the calls are.
class RecordingSwitcher : public SceneSwitcher {
public:
	std::vector<std::string> shown;
	std::vector<int64_t> shownAtMs; // steadyNowMs() at each call
	bool studio = false;

	bool studioMode() override { return studio; }
	void showOnProgram(obs_source_t *scene) override
	{
		shownAtMs.push_back(steadyNowMs());
		shown.push_back(std::string("program ") + obs_source_get_name(scene));
	}
	void showOnPreview(obs_source_t *scene) override
	{
		shownAtMs.push_back(steadyNowMs());
		shown.push_back(std::string("preview ") + obs_source_get_name(scene));
	}
};

} // namespace qel::test
