// SPDX-License-Identifier: GPL-2.0-or-later
#include "source/progress-source.hpp"

#include "source/progress-effect.hpp"

#include "client/client.hpp"
#include "common/module-text.hpp"
#include "common/phase-colours.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>

namespace qel {

namespace {

// As the timer source: the size of libobs 31.1's obs_source_info.
constexpr size_t sourceInfoSize31 = offsetof(obs_source_info, filter_add) + sizeof(obs_source_info::filter_add);

// Converts once per settings change, so that a render merely picks one of the two vectors. The top
// byte is alpha: 0x40ffffff has 0x40, about a quarter, and is not opaque.
BarColour barColourOf(uint32_t abgr)
{
	BarColour colour;
	vec4_from_rgba(&colour.plain, abgr);
	vec4_from_rgba_srgb(&colour.linear, abgr);
	colour.opaque = (abgr >> 24) == 0xffu;
	return colour;
}

// Clamps while the value is still 64 bits wide and narrows afterwards, so an oversized or negative
// setting cannot wrap: for the width, -5 gives 16 and 10000 gives 7680.
uint32_t boundedSize(long long value, int least, int most)
{
	return static_cast<uint32_t>(std::clamp<long long>(value, least, most));
}

void *create(obs_data_t *settings, obs_source_t *source)
{
	try {
		auto *bar = new ProgressSource();
		// Taken once the allocation has succeeded, so a failed new leaves no hold behind. The
		// destroy callback gives it back.
		holdProgressEffect();
		bar->source = source;
		updateProgressSource(*bar, settings);
		return bar;
	} catch (const std::bad_alloc &) {
		return nullptr;
	}
}

void getDefaults(obs_data_t *settings)
{
	obs_data_set_default_int(settings, "width", progressWidthDefault);
	obs_data_set_default_int(settings, "height", progressHeightDefault);
	obs_data_set_default_string(settings, "direction", "shrink");
	// The index doubles as the ClockPhase value here, in updateProgressSource and in render, so
	// the order of phaseColourKeys must stay that of the enum.
	for (size_t i = 0; i < phaseColourKeys.size(); ++i) {
		obs_data_set_default_int(settings, phaseColourKeys[i], phaseAbgrOf(static_cast<ClockPhase>(i)));
	}
	obs_data_set_default_int(settings, "colour_background", progressBackgroundDefault);
}

obs_properties_t *getProperties(void *)
{
	obs_properties_t *props = obs_properties_create();
	obs_properties_add_int(props, "width", moduleText("Source.ProgressWidth"), progressWidthMin, progressWidthMax,
			       1);
	obs_properties_add_int(props, "height", moduleText("Source.ProgressHeight"), progressHeightMin,
			       progressHeightMax, 1);
	obs_property_t *direction = obs_properties_add_list(props, "direction", moduleText("Source.ProgressDirection"),
							    OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_STRING);
	// The second string is what the settings store and progressDirectionNamed compares, so it must
	// not be translated or renamed; the first is just the label.
	obs_property_list_add_string(direction, moduleText("Source.ProgressDirectionShrink"), "shrink");
	obs_property_list_add_string(direction, moduleText("Source.ProgressDirectionGrow"), "grow");
	for (size_t i = 0; i < phaseColourKeys.size(); ++i) {
		obs_properties_add_color(props, phaseColourKeys[i], moduleText(phaseColourLabels[i]));
	}
	obs_properties_add_color_alpha(props, "colour_background", moduleText("Source.ProgressColourBackground"));
	return props;
}

// One rectangle from x, across width pixels, in colour, with OBS's solid
// effect: libobs's own sprite, as the colour source draws.
void drawRectangle(gs_eparam_t *param, const vec4 &colour, uint32_t x, uint32_t width, uint32_t height)
{
	gs_effect_set_vec4(param, &colour);
	if (x == 0) {
		gs_draw_sprite(nullptr, 0, width, height);
		return;
	}
	// gs_draw_sprite draws from the origin, so the matrix is moved instead, and the pop gives the
	// caller's transform back.
	gs_matrix_push();
	gs_matrix_translate3f(static_cast<float>(x), 0.0f, 0.0f);
	gs_draw_sprite(nullptr, 0, width, height);
	gs_matrix_pop();
}

// The fill and the background as two rectangles, for a graphics system that
// would not build the bar's effect.
void drawWithSolid(const ProgressSource &bar, const vec4 &fill, const vec4 &background, uint32_t filled, bool drawFill,
		   bool drawBackground)
{
	gs_effect_t *solid = obs_get_base_effect(OBS_EFFECT_SOLID);
	gs_eparam_t *colour = gs_effect_get_param_by_name(solid, "color");
	gs_technique_t *technique = gs_effect_get_technique(solid, "Solid");
	gs_technique_begin(technique);
	gs_technique_begin_pass(technique, 0);
	if (drawFill) {
		drawRectangle(colour, fill, 0, filled, bar.height);
	}
	if (drawBackground) {
		// The background starts where the fill ends: 300 filled of 1200 leaves 900 pixels from x =
		// 300, with no overlap that a translucent colour would show.
		drawRectangle(colour, background, filled, bar.width - filled, bar.height);
	}
	gs_technique_end_pass(technique);
	gs_technique_end(technique);
}

// Works out the fill for this instant, then chooses what needs drawing, the colour path and the
// effect, in that order. The framebuffer's sRGB state is changed only after the last early return,
// so one restore at the end is enough.
void render(void *data, gs_effect_t *)
{
	auto *bar = static_cast<ProgressSource *>(data);
	refreshProgressFill(*bar);
	// Rounded to whole pixels: a fraction of 0.25 of 1200 gives 300. As the fraction stays within
	// 0 to 1, filled never exceeds the width, which the subtraction in drawWithSolid relies on.
	const uint32_t filled =
		bar->fill.shown
			? static_cast<uint32_t>(std::lround(bar->fill.fraction * static_cast<float>(bar->width)))
			: 0u;
	const BarColour &fillColour = bar->phaseColours[static_cast<size_t>(bar->fill.phase)];
	const bool drawFill = filled > 0;
	// A full bar leaves no room for a background, and one with zero alpha would change nothing on
	// screen.
	const bool drawBackground = filled < bar->width && bar->background.plain.w > 0.0f;
	if (!drawFill && !drawBackground) {
		return;
	}

	// A translucent colour blends correctly only in linear light.
	const bool linear = gs_get_linear_srgb() || (drawBackground && !bar->background.opaque) ||
			    (drawFill && !fillColour.opaque);
	// Both colours follow the same choice, because the framebuffer setting applies to the whole
	// draw: a translucent background moves an opaque fill to linear too.
	const vec4 &fill = linear ? fillColour.linear : fillColour.plain;
	const vec4 &background = linear ? bar->background.linear : bar->background.plain;
	const bool previous = gs_framebuffer_srgb_enabled();
	gs_enable_framebuffer_srgb(linear);

	if (const ProgressEffect *effect = progressEffect()) {
		gs_effect_set_vec4(effect->fillColour, &fill);
		gs_effect_set_vec4(effect->restColour, &background);
		// The sprite covers what two rectangles would: without a background
		// it ends where the fill ends, and it is all fill.
		const uint32_t drawn = drawBackground ? bar->width : filled;
		// drawn is not zero here: it is either the bar's width, at least 16, or a filled above 0.
		// With 300 of 1200 the split is 0.25; without a background it is 300 / 300 = 1, and every
		// pixel centre lies left of it.
		gs_effect_set_float(effect->split, static_cast<float>(filled) / static_cast<float>(drawn));
		gs_technique_begin(effect->technique);
		gs_technique_begin_pass(effect->technique, 0);
		gs_draw_sprite(nullptr, 0, drawn, bar->height);
		gs_technique_end_pass(effect->technique);
		gs_technique_end(effect->technique);
	} else {
		drawWithSolid(*bar, fill, background, filled, drawFill, drawBackground);
	}

	gs_enable_framebuffer_srgb(previous);
}

// Stands in when there is no client or no snapshot yet. Being static, it can be handed out by
// reference.
const Snapshot &emptySnapshot()
{
	static const Snapshot empty;
	return empty;
}

} // namespace

// Called at creation and at each settings change. It leaves bar.fill alone, since the next render
// works that out from the new direction.
void updateProgressSource(ProgressSource &bar, obs_data_t *settings)
{
	bar.width = boundedSize(obs_data_get_int(settings, "width"), progressWidthMin, progressWidthMax);
	bar.height = boundedSize(obs_data_get_int(settings, "height"), progressHeightMin, progressHeightMax);
	bar.direction = progressDirectionNamed(obs_data_get_string(settings, "direction"));
	for (size_t i = 0; i < phaseColourKeys.size(); ++i) {
		bar.phaseColours[i] =
			barColourOf(static_cast<uint32_t>(obs_data_get_int(settings, phaseColourKeys[i])));
	}
	bar.background = barColourOf(static_cast<uint32_t>(obs_data_get_int(settings, "colour_background")));
}

void refreshProgressFill(ProgressSource &bar)
{
	// As the timer source: the client exists from load on, and after unload
	// the bar shows its background only.
	const Client *client = Client::instance();
	// The shared pointer keeps this snapshot alive until the fill is computed, even if the client
	// lets go of it meanwhile.
	const std::shared_ptr<const Snapshot> snapshot = client ? client->snapshot() : nullptr;
	bar.fill = progressFillAt(snapshot ? *snapshot : emptySnapshot(), steadyNowMs(), bar.direction);
}

void registerProgressSource()
{
	obs_source_info info = {};
	info.id = "qel_progress";
	info.type = OBS_SOURCE_TYPE_INPUT;
	// Custom draw lets render bring its own effect, and the SRGB flag tells libobs that render
	// handles linear colour itself.
	info.output_flags = OBS_SOURCE_VIDEO | OBS_SOURCE_CUSTOM_DRAW | OBS_SOURCE_SRGB;
	info.icon_type = OBS_ICON_TYPE_COLOR;
	info.get_name = [](void *) {
		return moduleText("Source.ProgressName");
	};
	info.create = create;
	info.destroy = [](void *data) {
		// The bar goes before its hold, so the shared effect outlasts the last bar that could draw
		// with it.
		delete static_cast<ProgressSource *>(data);
		releaseProgressEffect();
	};
	info.get_width = [](void *data) {
		return static_cast<ProgressSource *>(data)->width;
	};
	info.get_height = [](void *data) {
		return static_cast<ProgressSource *>(data)->height;
	};
	info.get_defaults = getDefaults;
	info.get_properties = getProperties;
	info.update = [](void *data, obs_data_t *settings) {
		updateProgressSource(*static_cast<ProgressSource *>(data), settings);
	};
	info.video_render = render;
	obs_register_source_s(&info, sourceInfoSize31);
}

} // namespace qel
