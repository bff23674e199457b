// SPDX-License-Identifier: GPL-2.0-or-later
#include "source/progress-effect.hpp"

#include "common/module-text.hpp"

#include <atomic>

namespace qel {

namespace {

// The split is compared at each pixel's centre, so a column is filled exactly
// when it lies left of the split: the pixels two rectangles would cover.
constexpr const char *effectText = R"(
uniform float4x4 ViewProj;
uniform float4 fill_colour;
uniform float4 rest_colour;
uniform float split;

struct VertInOut {
	float4 pos : POSITION;
	float2 uv : TEXCOORD0;
};

VertInOut VSBar(VertInOut vert_in)
{
	VertInOut vert_out;
	vert_out.pos = mul(float4(vert_in.pos.xyz, 1.0), ViewProj);
	vert_out.uv = vert_in.uv;
	return vert_out;
}

float4 PSBar(VertInOut vert_in) : TARGET
{
	return vert_in.uv.x < split ? fill_colour : rest_colour;
}

technique Draw
{
	pass
	{
		vertex_shader = VSBar(vert_in);
		pixel_shader = PSBar(vert_in);
	}
}
)";

// Touched only inside the graphics context, whose lock orders every access.
ProgressEffect shared;
bool tried = false;
// Bars in existence; created and destroyed on any thread.
std::atomic<int> holders{0};

void destroyShared()
{
	gs_effect_destroy(shared.effect);
	shared = ProgressEffect{};
	tried = false;
}

} // namespace

const ProgressEffect *progressEffect()
{
	if (!tried) {
		tried = true;
		char *errors = nullptr;
		shared.effect = gs_effect_create(effectText, nullptr, &errors);
		if (shared.effect) {
			shared.technique = gs_effect_get_technique(shared.effect, "Draw");
			shared.fillColour = gs_effect_get_param_by_name(shared.effect, "fill_colour");
			shared.restColour = gs_effect_get_param_by_name(shared.effect, "rest_colour");
			shared.split = gs_effect_get_param_by_name(shared.effect, "split");
		}
		if (!shared.technique || !shared.fillColour || !shared.restColour || !shared.split) {
			logMessage(LOG_WARNING,
				   "the progress bar's effect was not built (%s); it draws with the solid effect",
				   errors ? errors : "no message");
			destroyShared();
			tried = true;
		}
		bfree(errors);
	}
	return shared.effect ? &shared : nullptr;
}

void holdProgressEffect()
{
	holders.fetch_add(1);
}

void releaseProgressEffect()
{
	if (holders.fetch_sub(1) != 1) {
		return;
	}
	obs_enter_graphics();
	// A bar made meanwhile keeps it.
	if (holders.load() == 0) {
		destroyShared();
	}
	obs_leave_graphics();
}

} // namespace qel
