// SPDX-License-Identifier: GPL-2.0-or-later
#include "source/timer-source.hpp"

#include "client/client.hpp"
#include "clock/clock.hpp"
#include "clock/time-of-day.hpp"
#include "common/module-text.hpp"
#include "common/phase-colours.hpp"

#include <cstddef>
#include <new>

namespace qel {

namespace {

// Registered with the size of libobs 31.1's obs_source_info: a 31.x host
// refuses a larger structure, and the members 32 appended are not used.
constexpr size_t sourceInfoSize31 = offsetof(obs_source_info, filter_add) + sizeof(obs_source_info::filter_add);
// Checked for 8-byte pointers alone; with another pointer size the structure has a different
// layout and the assertion passes unchecked.
static_assert(sizeof(void *) != 8 || sourceInfoSize31 == 408, "obs_source_info of libobs 31.1 is 408 bytes");

// Shown when there is no client or no snapshot; static, so the reference stays valid after the
// return.
const Snapshot &emptySnapshot()
{
	static const Snapshot empty;
	return empty;
}

uint32_t colourFor(const TimerSource &timer, ClockPhase phase)
{
	switch (phase) {
	case ClockPhase::Warning:
		return timer.colourWarning;
	case ClockPhase::Critical:
		return timer.colourCritical;
	case ClockPhase::Over:
		return timer.colourOver;
	// Normal and any phase without a case of its own take the normal colour.
	default:
		return timer.colourNormal;
	}
}

} // namespace

// Reads the settings into the timer, passes font and outline on to the child and asks for a
// rewrite. Text and colour are left to the next tick, which alone has a snapshot to build them
// from.
void updateTimerSource(TimerSource &timer, obs_data_t *settings)
{
	timer.show = obs_data_get_string(settings, "show");
	timer.textSettings.show = showModeNamed(timer.show);
	timer.textSettings.format = clockFormatNamed(obs_data_get_string(settings, "time_format"));
	timer.textSettings.placeholder = boundedPlaceholder(obs_data_get_string(settings, "placeholder"));
	timer.textSettings.clock12h = obs_data_get_bool(settings, "clock_12h");
	timer.textSettings.rundownLines = boundedRundownLines(obs_data_get_int(settings, "rundown_lines"));
	timer.colourNormal = static_cast<uint32_t>(obs_data_get_int(settings, "colour_normal"));
	timer.colourWarning = static_cast<uint32_t>(obs_data_get_int(settings, "colour_warning"));
	timer.colourCritical = static_cast<uint32_t>(obs_data_get_int(settings, "colour_critical"));
	timer.colourOver = static_cast<uint32_t>(obs_data_get_int(settings, "colour_over"));

	if (timer.child) {
		// A fresh object with just these keys: obs_source_update merges them into the child's
		// settings, so the text and colour that setChildText wrote remain.
		OBSDataAutoRelease childSettings = obs_data_create();
		// obs_data_get_obj returns a new reference, which the auto-release gives back at the end
		// of the if. Without a font object the child keeps the font it has.
		if (OBSDataAutoRelease font = obs_data_get_obj(settings, "font")) {
			obs_data_set_obj(childSettings, "font", font);
		}
		obs_data_set_bool(childSettings, "outline", obs_data_get_bool(settings, "outline"));
		obs_source_update(timer.child, childSettings);
	}

	// The next tick writes text and colour again, into a child whose font
	// or outline may just have changed, or that still shows the old mode's
	// text while the new one's equals the cache (an empty title).
	timer.writePending = true;
	// Any value from 0.1 up would do: it puts the next tick past the threshold in tickTimerSource,
	// so a change shows without the usual wait.
	timer.sinceRefresh = 1.0f;
}

namespace {

void *create(obs_data_t *settings, obs_source_t *source)
{
	try {
		auto *timer = new TimerSource();
		timer->source = source;
		// Once per source: the video thread's refreshes never look up a locale text.
		timer->textSettings.minutes = minutesTextFrom(moduleText("Source.RoundedMinutes"));
		// With no text source registered the timer still comes up, without a child. The other
		// functions check for that, and its size is then 0 by 0.
		if (const char *id = chooseTextSourceId(timer->childIsFreetype)) {
			OBSDataAutoRelease childSettings = obs_data_create();
			obs_data_set_string(childSettings, "text",
					    boundedPlaceholder(obs_data_get_string(settings, "placeholder")).c_str());
			timer->child = obs_source_create_private(id, "QEL Timer text", childSettings);
			if (timer->child) {
				// Ties the child's active and showing state to the timer's; destroy undoes it.
				obs_source_add_active_child(source, timer->child);
			}
		}
		// Comes after the child is made, as font and outline are passed on only to a child that
		// exists.
		updateTimerSource(*timer, settings);
		return timer;
	} catch (const std::bad_alloc &) {
		return nullptr;
	}
}

void destroy(void *data)
{
	auto *timer = static_cast<TimerSource *>(data);
	if (timer->child) {
		// Must come before the delete, since it still needs both pointers held in the timer.
		obs_source_remove_active_child(timer->source, timer->child);
	}
	delete timer;
}

void getDefaults(obs_data_t *settings)
{
	obs_data_set_default_string(settings, "show", "time");
	obs_data_set_default_string(settings, "time_format", "auto");
	obs_data_set_default_string(settings, "placeholder", "--:--");
	obs_data_set_default_bool(settings, "clock_12h", false);
	obs_data_set_default_int(settings, "rundown_lines", rundownLinesDefault);
	// Index i is also the ClockPhase value, so the keys must keep the enum's order.
	for (size_t i = 0; i < phaseColourKeys.size(); ++i) {
		obs_data_set_default_int(settings, phaseColourKeys[i], phaseAbgrOf(static_cast<ClockPhase>(i)));
	}
	OBSDataAutoRelease font = obs_data_create();
	obs_data_set_string(font, "face", "Arial");
	obs_data_set_int(font, "size", 96);
	obs_data_set_int(font, "flags", OBS_FONT_BOLD);
	// The settings take their own reference to the font object, so the local one may be released
	// on return.
	obs_data_set_default_obj(settings, "font", font);
}

obs_properties_t *getProperties(void *)
{
	obs_properties_t *props = obs_properties_create();
	obs_property_t *show = obs_properties_add_list(props, "show", moduleText("Source.Show"), OBS_COMBO_TYPE_LIST,
						       OBS_COMBO_FORMAT_STRING);
	// The last argument is the value stored in the settings and handed to showModeNamed. Changing
	// one would orphan the choice in existing scenes, whereas labels may change freely.
	obs_property_list_add_string(show, moduleText("Source.ShowTime"), "time");
	obs_property_list_add_string(show, moduleText("Source.ShowTimeTitle"), "time_title");
	obs_property_list_add_string(show, moduleText("Source.ShowTitle"), "title");
	obs_property_list_add_string(show, moduleText("Source.ShowTimeNext"), "time_next");
	obs_property_list_add_string(show, moduleText("Source.ShowNext"), "next");
	obs_property_list_add_string(show, moduleText("Source.ShowOverUnder"), "over_under");
	obs_property_list_add_string(show, moduleText("Source.ShowMessage"), "message");
	obs_property_list_add_string(show, moduleText("Source.ShowTimeOfDay"), "time_of_day");
	obs_property_list_add_string(show, moduleText("Source.ShowEndsAt"), "ends_at");
	obs_property_list_add_string(show, moduleText("Source.ShowRundown"), "rundown");
	obs_property_t *format = obs_properties_add_list(props, "time_format", moduleText("Source.TimeFormat"),
							 OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_STRING);
	// Stored values again, read through clockFormatNamed.
	obs_property_list_add_string(format, moduleText("Source.TimeFormatAuto"), "auto");
	obs_property_list_add_string(format, moduleText("Source.TimeFormatHms"), "hms");
	obs_property_list_add_string(format, moduleText("Source.TimeFormatMinutes"), "minutes");
	obs_property_list_add_string(format, moduleText("Source.TimeFormatRounded"), "rounded");
	obs_properties_add_bool(props, "clock_12h", moduleText("Source.TwelveHourClock"));
	obs_properties_add_int(props, "rundown_lines", moduleText("Source.RundownLines"), rundownLinesMin,
			       rundownLinesMax, 1);
	obs_property_t *placeholder =
		obs_properties_add_text(props, "placeholder", moduleText("Source.Placeholder"), OBS_TEXT_DEFAULT);
	obs_property_set_long_description(placeholder, moduleText("Source.PlaceholderHint"));
	obs_properties_add_font(props, "font", moduleText("Source.Font"));
	obs_properties_add_bool(props, "outline", moduleText("Source.Outline"));
	for (size_t i = 0; i < phaseColourKeys.size(); ++i) {
		obs_properties_add_color(props, phaseColourKeys[i], moduleText(phaseColourLabels[i]));
	}
	return props;
}

} // namespace

// Picks the first registered id, GDI+ before FreeType and newer versions before older. The flag
// goes out with the id because the two families name their colour settings differently, which
// setChildText depends on.
const char *chooseTextSourceId(bool &childIsFreetype)
{
	static const struct {
		const char *id;
		bool freetype;
	} candidates[] = {
		{"text_gdiplus_v3", false},   {"text_gdiplus_v2", false}, {"text_gdiplus", false},
		{"text_ft2_source_v2", true}, {"text_ft2_source", true},
	};
	for (const auto &candidate : candidates) {
		// libobs gives a null display name for an id that no module has registered, which makes
		// this a test for presence.
		if (obs_source_get_display_name(candidate.id)) {
			childIsFreetype = candidate.freetype;
			return candidate.id;
		}
	}
	childIsFreetype = false;
	return nullptr;
}

void setChildText(TimerSource &timer, const std::string &text, uint32_t colour)
{
	if (!timer.child) {
		return;
	}
	OBSDataAutoRelease settings = obs_data_create();
	obs_data_set_string(settings, "text", text.c_str());
	if (timer.childIsFreetype) {
		// Both ends of FreeType's gradient, alpha included.
		obs_data_set_int(settings, "color1", colour);
		obs_data_set_int(settings, "color2", colour);
	} else {
		// The GDI+ source takes its opacity from a separate setting, so alpha is masked off:
		// 0xFF3366CC becomes 0x3366CC.
		obs_data_set_int(settings, "color", colour & 0xFFFFFF);
	}
	obs_source_update(timer.child, settings);
}

// Builds the text on each call but touches the child only when text or colour differ from the last
// write, or a write is pending. Updating a text source makes it render its text anew, so an
// unchanged clock should cost no update.
void refreshTimerSource(TimerSource &timer, const Snapshot &snapshot, int64_t nowMs, int64_t wallMs)
{
	// buildTimerText fills builtText and returns the phase for the colour, so this must run before
	// the comparison below.
	const uint32_t colour =
		colourFor(timer, buildTimerText(timer.textSettings, snapshot, nowMs, wallMs, timer.builtText));
	if (timer.writePending || timer.builtText != timer.lastText || colour != timer.lastColour) {
		// The swap keeps the new text as the cache without copying it, and leaves the old string's
		// buffer in builtText for reuse.
		timer.lastText.swap(timer.builtText);
		timer.lastColour = colour;
		timer.writePending = false;
		setChildText(timer, timer.lastText, colour);
	}
}

// Limits refreshes to about ten a second, whatever the frame rate. With ticks of 0.04 s the sum
// goes 0.04, 0.08, 0.12, and the third one refreshes.
void tickTimerSource(TimerSource &timer, float seconds)
{
	timer.sinceRefresh += seconds;
	if (timer.sinceRefresh < 0.1f) {
		return;
	}
	// Set to zero rather than reduced by 0.1, so a long frame of 0.5 s causes one refresh and no
	// run of catch-up refreshes.
	timer.sinceRefresh = 0.0f;

	// Only ever finds the client: it was created at load, before this type
	// was registered. After unload there is none, and the clock shows its
	// placeholder.
	const Client *client = Client::instance();
	// Holding the shared pointer keeps the snapshot valid through the refresh, even if the client
	// replaces it.
	const std::shared_ptr<const Snapshot> snapshot = client ? client->snapshot() : nullptr;
	// The steady clock matches the snapshot's times; the wall clock is passed separately because a
	// change of system time can make it jump.
	refreshTimerSource(timer, snapshot ? *snapshot : emptySnapshot(), steadyNowMs(), wallNowMs());
}

void registerTimerSource()
{
	obs_source_info info = {};
	info.id = "qel_timer";
	info.type = OBS_SOURCE_TYPE_INPUT;
	// Custom draw, because the child text source does the drawing with its own effect.
	info.output_flags = OBS_SOURCE_VIDEO | OBS_SOURCE_CUSTOM_DRAW;
	info.icon_type = OBS_ICON_TYPE_TEXT;
	info.get_name = [](void *) {
		return moduleText("Source.Name");
	};
	info.create = create;
	info.destroy = destroy;
	info.get_width = [](void *data) {
		auto *timer = static_cast<TimerSource *>(data);
		return timer->child ? obs_source_get_width(timer->child) : 0u;
	};
	info.get_height = [](void *data) {
		auto *timer = static_cast<TimerSource *>(data);
		return timer->child ? obs_source_get_height(timer->child) : 0u;
	};
	info.get_defaults = getDefaults;
	info.get_properties = getProperties;
	info.update = [](void *data, obs_data_t *settings) {
		// libobs is C code, so no exception may leave a callback, and the strings copied here can
		// run out of memory.
		try {
			updateTimerSource(*static_cast<TimerSource *>(data), settings);
		} catch (const std::bad_alloc &) {
		}
	};
	info.video_tick = [](void *data, float seconds) {
		// When memory runs out this refresh is dropped. sinceRefresh is zero by then, so the next
		// attempt comes about 0.1 s later.
		try {
			tickTimerSource(*static_cast<TimerSource *>(data), seconds);
		} catch (const std::bad_alloc &) {
		}
	};
	info.video_render = [](void *data, gs_effect_t *) {
		auto *timer = static_cast<TimerSource *>(data);
		if (timer->child) {
			obs_source_video_render(timer->child);
		}
	};
	// Lets libobs reach the child when it walks the tree of active sources; without this it would
	// not learn of a child that the timer renders.
	info.enum_active_sources = [](void *data, obs_source_enum_proc_t callback, void *param) {
		auto *timer = static_cast<TimerSource *>(data);
		if (timer->child) {
			callback(timer->source, timer->child, param);
		}
	};
	obs_register_source_s(&info, sourceInfoSize31);
}

} // namespace qel
