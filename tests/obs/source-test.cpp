// SPDX-License-Identifier: GPL-2.0-or-later
// The qel_timer source in a real libobs, with the host's FreeType text source
// and, for the text types that exist only on Windows, stand-ins of our own.
// QEL_TEXT_HOST picks which text types this run's host offers.
#include "obs-harness.hpp"
#include "snapshots.hpp"
#include "time-zone.hpp"

#include "client/client.hpp"
#include "common/phase-colours.hpp"
#include "source/progress-source.hpp"
#include "source/timer-source.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

using qel::Snapshot;
using qel::TimerSource;

namespace {

// Picks which text types the process offers. An unset variable means "freetype2", while a set but
// empty one is returned as an empty string and matches no branch below. setUpHost acts on the
// value and expectedChild predicts from it, so a new value has to be added to both.
std::string host()
{
	const char *value = std::getenv("QEL_TEXT_HOST");
	return value ? value : "freetype2";
}

// A text source type that keeps nothing: libobs itself holds the settings
// that updates merge, which is all the timer source relies on.
void registerStandIn(const char *id)
{
	static int data;
	obs_source_info info = {};
	info.id = id;
	info.type = OBS_SOURCE_TYPE_INPUT;
	info.output_flags = OBS_SOURCE_VIDEO;
	info.get_name = [](void *) {
		return "stand-in text";
	};
	info.create = [](obs_data_t *, obs_source_t *) -> void * {
		return &data;
	};
	info.destroy = [](void *) {
	};
	info.update = [](void *, obs_data_t *) {
	};
	// The fixed size of 120 by 40 lets a test tell that the timer reports its child's size rather
	// than one of its own.
	info.get_width = [](void *) {
		return 120u;
	};
	info.get_height = [](void *) {
		return 40u;
	};
	obs_register_source(&info);
}

// Registers the text types first, then the two sources under test. It returns void because
// ASSERT_TRUE needs that; a failed assertion leaves this function at once, with the timer and
// progress sources unregistered. A value no branch knows registers no text type, which gives the
// run without a child.
void setUpHost()
{
	const std::string h = host();
	// The two gdiplus hosts load the FreeType module as well, so there the timer has to choose
	// between both families and not merely take the only one on offer.
	if (h == "freetype2" || h == "gdiplus-v2" || h == "gdiplus-all") {
		ASSERT_TRUE(qel::test::openHostModule("text-freetype2"));
	}
	if (h == "ft2-legacy") {
		registerStandIn("text_ft2_source");
	}
	if (h == "gdiplus-v2" || h == "gdiplus-all") {
		registerStandIn("text_gdiplus_v2");
	}
	// Together with the branch above, this host offers three gdiplus ids at once, and
	// expectedChild wants text_gdiplus_v3 from among them.
	if (h == "gdiplus-all") {
		registerStandIn("text_gdiplus");
		registerStandIn("text_gdiplus_v3");
	}
	qel::registerTimerSource();
	qel::registerProgressSource();
}

// What the timer should have picked on this host. The freetype flag decides which colour keys
// expectColour reads.
struct Expected {
	const char *childId; // null: no child
	bool freetype;
};

// Mirrors setUpHost. Where several types are registered it states the preference: gdiplus before
// FreeType, and v3 before v2 and the unversioned id. Any other host value falls through to "no
// child", with freetype false.
Expected expectedChild()
{
	const std::string h = host();
	if (h == "freetype2") {
		return {"text_ft2_source_v2", true};
	}
	if (h == "ft2-legacy") {
		return {"text_ft2_source", true};
	}
	if (h == "gdiplus-v2") {
		return {"text_gdiplus_v2", false};
	}
	if (h == "gdiplus-all") {
		return {"text_gdiplus_v3", false};
	}
	return {nullptr, false};
}

// The values differ in their low 24 bits too, so phases stay distinguishable after the alpha byte
// is masked off. Only over has an alpha other than 0xFF, which makes it the one that shows whether
// alpha is kept or dropped.
constexpr uint32_t normal = 0xFF000001, warning = 0xFF000002, critical = 0xFF000003, over = 0x80FF0000;

// Creates a qel_timer with the four test colours. A null timeFormat or placeholder leaves that key
// out so the source's default applies, while an empty placeholder is set and really means empty
// text. The returned holder owns the reference; a TimerSource taken from it with recordOf must not
// be used once that is released.
OBSSourceAutoRelease makeTimer(const char *show = "time", const char *timeFormat = nullptr,
			       const char *placeholder = nullptr)
{
	OBSDataAutoRelease settings = obs_data_create();
	obs_data_set_string(settings, "show", show);
	if (timeFormat) {
		obs_data_set_string(settings, "time_format", timeFormat);
	}
	if (placeholder) {
		obs_data_set_string(settings, "placeholder", placeholder);
	}
	obs_data_set_int(settings, "colour_normal", normal);
	obs_data_set_int(settings, "colour_warning", warning);
	obs_data_set_int(settings, "colour_critical", critical);
	obs_data_set_int(settings, "colour_over", over);
	return obs_source_create("qel_timer", "timer", settings, nullptr);
}

// Reaches the plugin's own record through the data pointer that libobs keeps for the source. The
// cast is unchecked, so pass only sources of the qel_timer type.
TimerSource &recordOf(obs_source_t *source)
{
	return *static_cast<TimerSource *>(obs_obj_get_data(source));
}

// The child's text and colours in the keys of both families: color1 and color2 for FreeType, color
// for gdiplus. The numbers are long long because that is what obs_data returns.
struct ChildState {
	std::string text;
	long long color1, color2, color;
};

// What the child shows; without a child, what the timer last decided.
ChildState childState(TimerSource &timer)
{
	// With no child there are no settings to read, so the cached values stand in for them. This
	// lets the same expectations run on a host without text types. The colour is masked in the
	// last field to match what a gdiplus child would hold.
	if (!timer.child) {
		return {timer.lastText, timer.lastColour, timer.lastColour, timer.lastColour & 0xFFFFFF};
	}
	OBSDataAutoRelease s = obs_source_get_settings(timer.child);
	return {obs_data_get_string(s, "text"), obs_data_get_int(s, "color1"), obs_data_get_int(s, "color2"),
		obs_data_get_int(s, "color")};
}

// FreeType takes a colour for each end of its gradient, so both must match, alpha included. A
// gdiplus child is expected to hold the colour without alpha: over, 0x80FF0000, is compared as
// 0xFF0000. Without a child the cached colour is checked in full, as for FreeType.
void expectColour(TimerSource &timer, uint32_t colour)
{
	const ChildState state = childState(timer);
	if (!timer.child || timer.childIsFreetype) {
		EXPECT_EQ(state.color1, colour);
		EXPECT_EQ(state.color2, colour);
	} else {
		EXPECT_EQ(state.color, colour & 0xFFFFFF);
	}
}

// libobs defers a video source's update callback to its next video tick, and
// this host runs no video: apply the merged settings as that tick would.
void updateSource(obs_source_t *source, obs_data_t *changes)
{
	// Merges the changes into the source's settings straight away, so the object fetched next
	// holds old and new keys together. Passing only the changes to updateTimerSource would make
	// every setting that is not being changed look unset.
	obs_source_update(source, changes);
	OBSDataAutoRelease merged = obs_source_get_settings(source);
	qel::updateTimerSource(recordOf(source), merged);
}

// Marks the child's text, so a refresh that writes nothing leaves the mark.
void markChild(TimerSource &timer)
{
	// The update merges into the child's settings at once, and childState reads those settings, so
	// the mark is visible without a video tick. The timer's own cache is not told about it. On a
	// host without a child this does nothing, so callers must guard checks for the mark.
	if (timer.child) {
		OBSDataAutoRelease s = obs_data_create();
		obs_data_set_string(s, "text", "mark");
		obs_source_update(timer.child, s);
	}
}

// The instant in milliseconds that liveSnapshot builds its clock around and that the refreshes are
// given. As both use the same value, remainingMs is exactly the time left at the refresh.
constexpr int64_t now = 1'000'000;
// The same instant on the wall clock: 17 December 2026, 23:58:00 UTC.
constexpr int64_t wallNow = 1'797'551'880'000;

// A snapshot whose live clock has remainingMs left at now; a negative value is over time. As the
// expected texts below show, segment 1, "Keynote", is live and "Panel" comes next.
Snapshot liveSnapshot(int64_t remainingMs, bool connected = true, bool hasLive = true)
{
	return qel::test::showSnapshot(remainingMs, now, connected, hasLive);
}

// The keys a settings object holds values for, defaults left out.
std::set<std::string> keysOf(obs_data_t *data)
{
	std::set<std::string> keys;
	// obs_data_first returns a referenced item, and obs_data_item_next drops that reference before
	// moving on. Running the loop until item is null therefore leaves nothing held; an early exit
	// would need obs_data_item_release.
	for (obs_data_item_t *item = obs_data_first(data); item; obs_data_item_next(&item)) {
		if (obs_data_item_has_user_value(item)) {
			keys.insert(obs_data_item_get_name(item));
		}
	}
	return keys;
}

// Refreshed with snapshot at wall, the source shows text in colour.
void expectShown(TimerSource &timer, const Snapshot &snapshot, int64_t wall, const std::string &text, uint32_t colour)
{
	// The refresh must come before the reads, since it is what writes the child. The monotonic
	// argument is fixed at now, and only the wall clock varies between callers.
	qel::refreshTimerSource(timer, snapshot, now, wall);
	EXPECT_EQ(childState(timer).text, text);
	expectColour(timer, colour);
}

// What a source shows for a state: its text and its colour.
struct Shown {
	const char *name;
	Snapshot snapshot;
	const char *text;
	uint32_t colour;
};

// Runs the cases in order on one and the same source, so each case also checks the change from the
// state before it. Giving several walls repeats the refresh for each and demands the same text and
// colour every time, which shows that a mode ignores the wall clock.
void expectShows(TimerSource &timer, const std::vector<Shown> &cases, std::initializer_list<int64_t> walls = {wallNow})
{
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		for (int64_t wall : walls) {
			expectShown(timer, c.snapshot, wall, c.text, c.colour);
		}
	}
}

// Compares the font and outline that the child was given. A host without a child has nowhere to
// look, so the check passes there without testing anything.
void expectChildFont(const TimerSource &timer, const char *face, int size, bool outline)
{
	if (timer.child) {
		OBSDataAutoRelease childSettings = obs_source_get_settings(timer.child);
		OBSDataAutoRelease font = obs_data_get_obj(childSettings, "font");
		EXPECT_STREQ(obs_data_get_string(font, "face"), face);
		EXPECT_EQ(obs_data_get_int(font, "size"), size);
		EXPECT_EQ(obs_data_get_bool(childSettings, "outline"), outline);
	}
}

// Saved again, a loaded source holds the keys it was loaded with and no
// others; returns the settings it saves now.
OBSDataAutoRelease expectResavedAsLoaded(obs_source_t *source, obs_data_t *saved)
{
	// Saving must not write defaults into the scene. Only the names of the top-level settings are
	// compared, not their values: a scene saved with show, font, outline and colour_warning must
	// not come back with colour_normal added. The keys inside font are not looked at.
	OBSDataAutoRelease resaved = obs_save_source(source);
	OBSDataAutoRelease before = obs_data_get_obj(saved, "settings");
	OBSDataAutoRelease after = obs_data_get_obj(resaved, "settings");
	EXPECT_EQ(keysOf(after), keysOf(before));
	return after;
}

} // namespace

TEST(TimerSource, ChildTypeFollowsWhatTheHostOffers)
{
	const Expected expected = expectedChild();
	OBSSourceAutoRelease source = makeTimer();
	ASSERT_TRUE(source);
	TimerSource &timer = recordOf(source);
	EXPECT_EQ(timer.source, source.Get());
	EXPECT_EQ(timer.childIsFreetype, expected.freetype);

	// Counts the sources the timer reports as active children. The lambda captures nothing, so
	// that it converts to the C callback, and the counter travels through the param pointer
	// instead.
	int enumerated = 0;
	obs_source_enum_active_sources(
		source, [](obs_source_t *, obs_source_t *, void *param) { ++*static_cast<int *>(param); }, &enumerated);

	// A missing text type must not make creation fail: the source exists, measures 0 by 0 and
	// reports no children. The test ends here because the rest inspects the child.
	if (!expected.childId) {
		EXPECT_FALSE(timer.child);
		EXPECT_EQ(obs_source_get_width(source), 0u);
		EXPECT_EQ(obs_source_get_height(source), 0u);
		EXPECT_EQ(enumerated, 0);
		// Settings still reach the record.
		OBSDataAutoRelease s = obs_data_create();
		obs_data_set_string(s, "show", "title");
		updateSource(source, s);
		EXPECT_EQ(timer.show, "title");
		return;
	}
	ASSERT_TRUE(timer.child);
	EXPECT_STREQ(obs_source_get_id(timer.child), expected.childId);
	EXPECT_STREQ(obs_source_get_name(timer.child), "QEL Timer text");
	EXPECT_EQ(enumerated, 1);
	OBSSourceAutoRelease byName = obs_get_source_by_name("QEL Timer text");
	EXPECT_FALSE(byName); // private: not among the host's sources
	EXPECT_EQ(childState(timer).text, "--:--");
	if (!expected.freetype) {
		EXPECT_EQ(obs_source_get_width(source), 120u);
		EXPECT_EQ(obs_source_get_height(source), 40u);
	}
}

TEST(TimerSource, DefaultsAndProperties)
{
	OBSDataAutoRelease defaults = obs_get_source_defaults("qel_timer");
	EXPECT_STREQ(obs_data_get_string(defaults, "show"), "time");
	EXPECT_STREQ(obs_data_get_string(defaults, "time_format"), "auto");
	EXPECT_STREQ(obs_data_get_string(defaults, "placeholder"), "--:--");
	// obs_data_get_bool gives false both for a missing key and for a default of false, so the
	// presence of the default is checked separately from its value.
	EXPECT_TRUE(obs_data_has_default_value(defaults, "clock_12h"));
	EXPECT_FALSE(obs_data_get_bool(defaults, "clock_12h"));
	EXPECT_EQ(obs_data_get_int(defaults, "rundown_lines"), 5);
	// Colours are stored with alpha in the top byte and red in the lowest, so 0xFFF6F4F3 is opaque
	// with red 0xF3, green 0xF4 and blue 0xF6.
	EXPECT_EQ(obs_data_get_int(defaults, "colour_normal"), 0xFFF6F4F3);
	EXPECT_EQ(obs_data_get_int(defaults, "colour_warning"), 0xFF3AA4E0);
	EXPECT_EQ(obs_data_get_int(defaults, "colour_critical"), 0xFF525BDC);
	EXPECT_EQ(obs_data_get_int(defaults, "colour_over"), 0xFF303BFF);
	// The outline has a property but deliberately tested as having no default; a reader gets false
	// for it simply because the key is absent.
	EXPECT_FALSE(obs_data_has_default_value(defaults, "outline"));
	OBSDataAutoRelease font = obs_data_get_obj(defaults, "font");
	ASSERT_TRUE(font);
	EXPECT_STREQ(obs_data_get_string(font, "face"), "Arial");
	EXPECT_EQ(obs_data_get_int(font, "size"), 96);
	EXPECT_EQ(obs_data_get_int(font, "flags"), OBS_FONT_BOLD);

	obs_properties_t *props = obs_get_source_properties("qel_timer");
	ASSERT_NE(props, nullptr);
	const struct {
		const char *name;
		obs_property_type type;
	} expected[] = {{"show", OBS_PROPERTY_LIST},
			{"time_format", OBS_PROPERTY_LIST},
			{"clock_12h", OBS_PROPERTY_BOOL},
			{"rundown_lines", OBS_PROPERTY_INT},
			{"placeholder", OBS_PROPERTY_TEXT},
			{"font", OBS_PROPERTY_FONT},
			{"outline", OBS_PROPERTY_BOOL},
			{"colour_normal", OBS_PROPERTY_COLOR},
			{"colour_warning", OBS_PROPERTY_COLOR},
			{"colour_critical", OBS_PROPERTY_COLOR},
			{"colour_over", OBS_PROPERTY_COLOR}};
	// Walks the properties in display order alongside the table. obs_property_next sets p to null
	// after the last one, so the check after the loop catches a property that was added without
	// being listed here.
	obs_property_t *p = obs_properties_first(props);
	for (const auto &e : expected) {
		ASSERT_NE(p, nullptr) << e.name;
		EXPECT_STREQ(obs_property_name(p), e.name);
		EXPECT_EQ(obs_property_get_type(p), e.type) << e.name;
		obs_property_next(&p);
	}
	EXPECT_EQ(p, nullptr);

	// The first entries keep their places; no locale is loaded in this
	// process, so the labels are the keys.
	const struct {
		const char *list;
		const char *label;
		std::vector<std::pair<const char *, const char *>> items;
	} lists[] = {
		{"show",
		 "Source.Show",
		 {{"time", "Source.ShowTime"},
		  {"time_title", "Source.ShowTimeTitle"},
		  {"title", "Source.ShowTitle"},
		  {"time_next", "Source.ShowTimeNext"},
		  {"next", "Source.ShowNext"},
		  {"over_under", "Source.ShowOverUnder"},
		  {"message", "Source.ShowMessage"},
		  {"time_of_day", "Source.ShowTimeOfDay"},
		  {"ends_at", "Source.ShowEndsAt"},
		  {"rundown", "Source.ShowRundown"}}},
		{"time_format",
		 "Source.TimeFormat",
		 {{"auto", "Source.TimeFormatAuto"},
		  {"hms", "Source.TimeFormatHms"},
		  {"minutes", "Source.TimeFormatMinutes"},
		  {"rounded", "Source.TimeFormatRounded"}}},
	};
	// Checks the stored string and the visible label of each entry by position. The stored strings
	// are what scene files hold, so changing one alters what an existing scene loads, while
	// changing a label does not.
	for (const auto &l : lists) {
		obs_property_t *list = obs_properties_get(props, l.list);
		EXPECT_STREQ(obs_property_description(list), l.label);
		EXPECT_EQ(obs_property_list_type(list), OBS_COMBO_TYPE_LIST);
		EXPECT_EQ(obs_property_list_format(list), OBS_COMBO_FORMAT_STRING);
		ASSERT_EQ(obs_property_list_item_count(list), l.items.size()) << l.list;
		for (size_t i = 0; i < l.items.size(); ++i) {
			EXPECT_STREQ(obs_property_list_item_string(list, i), l.items[i].first);
			EXPECT_STREQ(obs_property_list_item_name(list, i), l.items[i].second);
		}
	}
	EXPECT_STREQ(obs_property_description(obs_properties_get(props, "clock_12h")), "Source.TwelveHourClock");
	obs_property_t *lines = obs_properties_get(props, "rundown_lines");
	EXPECT_STREQ(obs_property_description(lines), "Source.RundownLines");
	EXPECT_EQ(obs_property_int_min(lines), 1);
	EXPECT_EQ(obs_property_int_max(lines), 20);
	EXPECT_EQ(obs_property_int_step(lines), 1);
	obs_property_t *placeholder = obs_properties_get(props, "placeholder");
	EXPECT_EQ(obs_property_text_type(placeholder), OBS_TEXT_DEFAULT);
	EXPECT_STREQ(obs_property_description(placeholder), "Source.Placeholder");
	EXPECT_STREQ(obs_property_long_description(placeholder), "Source.PlaceholderHint");
	// Frees the whole set, including the list, lines and placeholder pointers taken from it above,
	// so nothing may read them after this.
	obs_properties_destroy(props);
}

TEST(TimerSource, NewSourceWithDefaultsShowsTheClockInTheNormalColour)
{
	// Null settings leave the source with nothing but its defaults, unlike makeTimer, which sets
	// the colours and the mode explicitly.
	OBSSourceAutoRelease source = obs_source_create("qel_timer", "defaults", nullptr, nullptr);
	TimerSource &timer = recordOf(source);
	EXPECT_EQ(timer.show, "time");
	EXPECT_EQ(timer.colourNormal, 0xFFF6F4F3u);
	expectShown(timer, liveSnapshot(125000), wallNow, "02:05", 0xFFF6F4F3);
	if (timer.child) {
		OBSDataAutoRelease s = obs_source_get_settings(timer.child);
		OBSDataAutoRelease font = obs_data_get_obj(s, "font");
		EXPECT_STREQ(obs_data_get_string(font, "face"), "Arial");
		EXPECT_EQ(obs_data_get_int(font, "size"), 96);
		EXPECT_EQ(obs_data_get_int(font, "flags"), OBS_FONT_BOLD);
		EXPECT_FALSE(obs_data_get_bool(s, "outline"));
	}
}

TEST(TimerSource, TextAndColourTable)
{
	Snapshot noLiveSegment = liveSnapshot(125000);
	// Segment 1 is the live one in this snapshot. Clearing its flag keeps the clock running but
	// leaves no title, so time_title shows "02:05" followed by an empty second line.
	noLiveSegment.segments[1].live = false;
	Snapshot notConnected = liveSnapshot(125000, false);
	Snapshot noLive = liveSnapshot(125000, true, false);
	// An empty or unknown mode must behave as "time". Without a connection or a live clock, the
	// time modes fall back to the placeholder in the normal colour, whereas "title" still shows
	// the segment it knows of.
	const struct {
		const char *show;
		Snapshot snapshot;
		const char *text;
		uint32_t colour;
	} cases[] = {
		{"time", liveSnapshot(125000), "02:05", normal},
		{"time", liveSnapshot(30000), "00:30", warning},
		{"time", liveSnapshot(5000), "00:05", critical},
		{"time", liveSnapshot(-3000), "-00:03", over},
		{"time_title", liveSnapshot(125000), "02:05\nKeynote", normal},
		{"time_title", noLiveSegment, "02:05\n", normal},
		{"title", liveSnapshot(125000), "Keynote", normal},
		{"title", liveSnapshot(-1), "Keynote", over}, // the title still takes the phase's colour
		{"", liveSnapshot(30000), "00:30", warning},
		{"bogus", liveSnapshot(30000), "00:30", warning},
		{"time", notConnected, "--:--", normal},
		{"time_title", notConnected, "--:--", normal},
		{"title", notConnected, "Keynote", normal},
		{"title", noLive, "Keynote", normal},
		{"time", noLive, "--:--", normal},
		{"title", Snapshot(), "", normal},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.show) + " -> " + c.text);
		// A new source for each row, so neither the cached text nor the colour of the row before
		// can hide a missing write.
		OBSSourceAutoRelease source = makeTimer(c.show);
		TimerSource &timer = recordOf(source);
		expectShown(timer, c.snapshot, wallNow, c.text, c.colour);
		// The cache is checked as well as the child, because it decides whether the next refresh
		// writes.
		EXPECT_EQ(timer.lastText, c.text);
		EXPECT_EQ(timer.lastColour, c.colour);
	}
}

// A source as a scene collection saved it before the clock formats, the
// placeholder and the newer modes existed: it must look as it always did.
constexpr const char *sourceSavedBeforeTheFormats = R"({
	"prev_ver": 536936450,
	"name": "Show clock",
	"id": "qel_timer",
	"versioned_id": "qel_timer",
	"settings": {
		"show": "time_title",
		"font": {"face": "DejaVu Sans", "flags": 1, "size": 72, "style": "Bold"},
		"outline": true,
		"colour_warning": 4278255615
	},
	"mixers": 0,
	"sync": 0,
	"flags": 0,
	"volume": 1.0,
	"balance": 0.5,
	"enabled": true,
	"muted": false
})";

TEST(TimerSource, SceneSavedBeforeTheFormatsLoadsAsItWas)
{
	// The saved settings hold only four keys. colour_warning is 4278255615, which is 0xFF00FFFF,
	// so the warning row expects that, while the other phases expect the built-in defaults.
	OBSDataAutoRelease saved = obs_data_create_from_json(sourceSavedBeforeTheFormats);
	ASSERT_TRUE(saved);
	OBSSourceAutoRelease source = obs_load_source(saved);
	ASSERT_TRUE(source);
	TimerSource &timer = recordOf(source);
	if (timer.child) {
		EXPECT_EQ(childState(timer).text, "--:--");
	}

	expectShows(timer, {
				   {"normal", liveSnapshot(125000), "02:05\nKeynote", 0xFFF6F4F3},
				   {"warning, its own colour", liveSnapshot(30000), "00:30\nKeynote", 0xFF00FFFF},
				   {"over time", liveSnapshot(-3000), "-00:03\nKeynote", 0xFF303BFF},
				   {"over an hour", liveSnapshot(4530000), "1:15:30\nKeynote", 0xFFF6F4F3},
				   {"no live clock", liveSnapshot(125000, true, false), "--:--", 0xFFF6F4F3},
				   {"not connected", Snapshot(), "--:--", 0xFFF6F4F3},
			   });
	// Checked after the refreshes, so it also shows that writing text and colour left the saved
	// font and outline alone.
	expectChildFont(timer, "DejaVu Sans", 72, true);
	OBSDataAutoRelease after = expectResavedAsLoaded(source, saved);
	EXPECT_STREQ(obs_data_get_string(after, "show"), "time_title");
}

// What the properties set reaches the text: pure rules, checked in
// timer-text-test; here, that each setting is read and the child gets it.
TEST(TimerSource, ModesFormatsAndPlaceholderReachTheChild)
{
	// The placeholder is limited to 64 characters: 300 of them become 63 and an ellipsis. Both
	// strings are named locals because the table below keeps pointers into them, which temporaries
	// would leave dangling.
	const std::string tooLong(300, 'x'), longest = std::string(63, 'x') + "\u2026";
	// A null format or placeholder means "leave the key out". The over_under row shows that the
	// colour comes from the live clock's phase: with 125 seconds left it stays normal although the
	// text reads "2 min over".
	const struct {
		const char *show, *timeFormat, *placeholder;
		Snapshot snapshot;
		const char *text;
		uint32_t colour;
	} cases[] = {
		{"time", "minutes", nullptr, liveSnapshot(4530000), "75:30", normal},
		{"time", "hms", nullptr, liveSnapshot(5000), "0:00:05", critical},
		{"time_next", "auto", nullptr, liveSnapshot(-61000), "-01:01\nPanel", over},
		{"next", nullptr, nullptr, liveSnapshot(30000), "Panel", warning},
		{"over_under", nullptr, nullptr, liveSnapshot(125000), "2 min over", normal},
		{"message", nullptr, nullptr, liveSnapshot(125000), "Wrap up", normal},
		{"message", nullptr, nullptr, Snapshot(), "", normal},
		{"time", "hms", "Stand by", Snapshot(), "Stand by", normal},
		{"time_title", nullptr, "", liveSnapshot(125000, true, false), "", normal},
		// A scene file may hold anything: one line, of bounded length.
		{"time", nullptr, "Back\nsoon", Snapshot(), "Back soon", normal},
		{"time", nullptr, tooLong.c_str(), Snapshot(), longest.c_str(), normal},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.show) + " " + (c.timeFormat ? c.timeFormat : "-") + " -> " + c.text);
		OBSSourceAutoRelease source = makeTimer(c.show, c.timeFormat, c.placeholder);
		TimerSource &timer = recordOf(source);
		// Checked before any refresh, so the text can only come from creation. The expected value
		// goes through boundedPlaceholder because the child must get the shortened single line,
		// not the raw setting.
		if (c.placeholder && timer.child) {
			// The child starts with the placeholder, not a clock of its own.
			EXPECT_EQ(childState(timer).text, qel::boundedPlaceholder(c.placeholder));
		}
		expectShown(timer, c.snapshot, wallNow, c.text, c.colour);
	}

	// A change of format through the host's update reaches the next refresh.
	OBSSourceAutoRelease source = makeTimer("time");
	// One source is kept through the change here, unlike in the table. 4530000 ms is 75 minutes 30
	// seconds, so it reads "1:15:30" under the default format and "75:30" once "minutes" is set.
	TimerSource &timer = recordOf(source);
	qel::refreshTimerSource(timer, liveSnapshot(4530000), now, wallNow);
	EXPECT_EQ(childState(timer).text, "1:15:30");
	OBSDataAutoRelease change = obs_data_create();
	obs_data_set_string(change, "time_format", "minutes");
	obs_data_set_string(change, "placeholder", "Stand by");
	updateSource(source, change);
	qel::refreshTimerSource(timer, liveSnapshot(4530000), now, wallNow);
	EXPECT_EQ(childState(timer).text, "75:30");
	qel::refreshTimerSource(timer, Snapshot(), now, wallNow);
	EXPECT_EQ(childState(timer).text, "Stand by");
}

// A source as a scene collection saves it today, with every setting the
// properties offer changed: the new settings leave it as it was.
constexpr const char *sourceSavedToday = R"({
	"prev_ver": 536870915,
	"name": "Stage clock",
	"id": "qel_timer",
	"versioned_id": "qel_timer",
	"settings": {
		"show": "time_next",
		"time_format": "minutes",
		"placeholder": "Stand by",
		"font": {"face": "DejaVu Sans Mono", "flags": 0, "size": 48, "style": "Book"},
		"outline": false,
		"colour_normal": 4278255360,
		"colour_warning": 4278255615,
		"colour_critical": 4278190335,
		"colour_over": 2164195328
	},
	"mixers": 0,
	"sync": 0,
	"flags": 0,
	"volume": 1.0,
	"balance": 0.5,
	"enabled": true,
	"muted": false
})";

TEST(TimerSource, SceneSavedBeforeTheNewModesLoadsAsItWas)
{
	// Pins local time to UTC, so that wallNow reads 23:58:00 wherever the test runs.
	const qel::test::ScopedTimeZone utc("UTC0");
	OBSDataAutoRelease saved = obs_data_create_from_json(sourceSavedToday);
	ASSERT_TRUE(saved);
	OBSSourceAutoRelease source = obs_load_source(saved);
	ASSERT_TRUE(source);
	TimerSource &timer = recordOf(source);
	if (timer.child) {
		EXPECT_EQ(childState(timer).text, "Stand by");
	}
	// The saved scene has no clock_12h key, so the record must hold the default of false.
	EXPECT_FALSE(timer.textSettings.clock12h);

	// Pausing must change neither the text nor the phase colour in this mode: 30 seconds left
	// still shows the warning colour.
	Snapshot paused = liveSnapshot(30000);
	paused.status = "paused";
	// Whatever the wall clock says: these modes do not read it.
	expectShows(timer,
		    {
			    {"normal", liveSnapshot(4530000), "75:30\nPanel", 0xFF00FF00},
			    {"warning", liveSnapshot(30000), "00:30\nPanel", 0xFF00FFFF},
			    {"paused in the warning", paused, "00:30\nPanel", 0xFF00FFFF},
			    {"critical", liveSnapshot(5000), "00:05\nPanel", 0xFF0000FF},
			    {"over time", liveSnapshot(-61000), "-01:01\nPanel", 0x80FF0000},
			    {"no live clock", liveSnapshot(125000, true, false), "Stand by", 0xFF00FF00},
			    {"not connected", Snapshot(), "Stand by", 0xFF00FF00},
		    },
		    {wallNow, wallNow + 43'200'000});
	// The scene stores outline as false, which a child without the key would also report; the face
	// and size are what tell the saved font from the default one.
	expectChildFont(timer, "DejaVu Sans Mono", 48, false);
	expectResavedAsLoaded(source, saved);
}

// The new modes and their settings, set through the host, reach the child in
// the clock's colours; the texts themselves are checked in timer-text-test.
TEST(TimerSource, TimeOfDayEndsAtAndRundownReachTheChild)
{
	const qel::test::ScopedTimeZone utc("UTC0");
	// The extra millisecond checks the cut to whole seconds: 23:58:00 plus 240.001 seconds is
	// 00:02:00.001, shown as 00:02:00 on the next day. Paused, the same clock has no end to
	// predict, so ends_at expects the placeholder.
	Snapshot paused = liveSnapshot(240001);
	paused.status = "paused";
	Snapshot longRundown = liveSnapshot(125000);
	// Replaces the segments with S0 to S24 and makes S1 live. From S1 on there are 24 segments,
	// more than the limit of 20, so the limit and not the end of the list decides where the text
	// stops.
	longRundown.segments.clear();
	for (int i = 0; i < 25; ++i) {
		longRundown.segments.push_back({"s" + std::to_string(i), "S" + std::to_string(i), i == 1});
	}
	std::string twenty;
	// Builds the expected text for 20 lines, S1 to S20. It starts at 1 because the rundown begins
	// with the live segment and leaves out S0.
	for (int i = 1; i <= 20; ++i) {
		twenty += (i > 1 ? "\n" : "") + std::string("S") + std::to_string(i);
	}
	const struct {
		const char *show, *timeFormat;
		bool clock12h;
		long long rundownLines; // 0: not set
		Snapshot snapshot;
		std::string text;
		uint32_t colour;
	} cases[] = {
		{"time_of_day", nullptr, false, 0, liveSnapshot(125000), "23:58:00", normal},
		{"time_of_day", "rounded", true, 0, liveSnapshot(5000), "11:58 PM", critical},
		{"time_of_day", "hms", true, 0, Snapshot(), "11:58:00 PM", normal},
		{"ends_at", nullptr, false, 0, liveSnapshot(240001), "00:02:00", normal},
		{"ends_at", "minutes", true, 0, liveSnapshot(30000), "11:58 PM", warning},
		{"ends_at", nullptr, true, 0, liveSnapshot(-3000), "11:57:57 PM", over},
		{"ends_at", nullptr, false, 0, paused, "--:--", normal},
		{"ends_at", nullptr, false, 0, Snapshot(), "--:--", normal},
		{"rundown", nullptr, false, 0, liveSnapshot(125000), "Keynote\nPanel", normal},
		{"rundown", nullptr, false, 1, liveSnapshot(-1), "Keynote", over},
		{"rundown", nullptr, false, 0, longRundown, "S1\nS2\nS3\nS4\nS5", normal},
		// A scene file's number outside the property's range is the nearest bound.
		{"rundown", nullptr, false, 99, longRundown, twenty, normal},
		{"rundown", nullptr, false, -4, longRundown, "S1", normal},
		{"rundown", nullptr, false, 0, liveSnapshot(125000, false), "", normal},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.show) + (c.clock12h ? " 12h " : " ") + std::to_string(c.rundownLines) +
			     " -> " + c.text);
		OBSSourceAutoRelease source = makeTimer(c.show, c.timeFormat);
		TimerSource &timer = recordOf(source);
		OBSDataAutoRelease change = obs_data_create();
		obs_data_set_bool(change, "clock_12h", c.clock12h);
		// Zero in the table leaves rundown_lines unset, so the default of 5 applies and the long
		// rundown shows S1 to S5. Out of range values are sent as they are: 99 must act as 20 and
		// -4 as 1.
		if (c.rundownLines) {
			obs_data_set_int(change, "rundown_lines", c.rundownLines);
		}
		updateSource(source, change);
		expectShown(timer, c.snapshot, wallNow, c.text, c.colour);
	}

	// The wall clock moving on changes the time of day and nothing else.
	OBSSourceAutoRelease source = makeTimer("time_of_day");
	TimerSource &timer = recordOf(source);
	qel::refreshTimerSource(timer, liveSnapshot(125000), now, wallNow);
	EXPECT_EQ(childState(timer).text, "23:58:00");
	// 2000.999 seconds are 33 minutes 20 seconds and a fraction, so 23:58:00 moves past midnight
	// to 00:31:20 with the fraction cut off. The snapshot and now stay the same, so the wall clock
	// alone must trigger the write.
	qel::refreshTimerSource(timer, liveSnapshot(125000), now, wallNow + 2'000'999);
	EXPECT_EQ(childState(timer).text, "00:31:20");
	OBSDataAutoRelease change = obs_data_create();
	obs_data_set_bool(change, "clock_12h", true);
	updateSource(source, change);
	qel::refreshTimerSource(timer, liveSnapshot(125000), now, wallNow + 2'000'999);
	// The hour after midnight is 12 AM on the 12-hour clock, not 0.
	EXPECT_EQ(childState(timer).text, "12:31:20 AM");
}

TEST(TimerSource, WritesTheChildOnlyOnChange)
{
	OBSSourceAutoRelease source = makeTimer();
	TimerSource &timer = recordOf(source);
	Snapshot s = liveSnapshot(30000);
	// Moves the warning threshold below the 30 seconds left. Raising it later to 60 seconds
	// changes the phase while the text stays "00:30", which isolates the colour as the reason for
	// a write.
	s.warningAtMs = 10000; // 00:30 is normal
	qel::refreshTimerSource(timer, s, now, wallNow);
	EXPECT_EQ(timer.lastText, "00:30");

	markChild(timer);
	// The inputs moved on by 40 ms, but text and colour are as cached, so the mark set just before
	// must survive.
	qel::refreshTimerSource(timer, s, now + 40, wallNow + 40); // same second, same colour
	if (timer.child) {
		EXPECT_EQ(childState(timer).text, "mark");
	}

	// Same text, new phase: one write with the new colour.
	s.warningAtMs = 60000;
	expectShown(timer, s, wallNow, "00:30", warning);

	// After a settings change the next refresh writes again, though text
	// and colour are the same; the child keeps them until then.
	markChild(timer);
	OBSDataAutoRelease outline = obs_data_create();
	obs_data_set_bool(outline, "outline", true);
	updateSource(source, outline);
	// Well above the roughly 0.1 seconds between refreshes, so the first tick after a settings
	// change refreshes without waiting.
	EXPECT_EQ(timer.sinceRefresh, 1.0f);
	if (timer.child) {
		OBSDataAutoRelease childSettings = obs_source_get_settings(timer.child);
		// The outline goes to the child with the update itself, and the surviving mark shows that
		// this write leaves the text alone.
		EXPECT_TRUE(obs_data_get_bool(childSettings, "outline"));
		EXPECT_STREQ(obs_data_get_string(childSettings, "text"), "mark");
	}
	expectShown(timer, s, wallNow, "00:30", warning);
}

// The new mode's text can equal what the cache held before the change (an
// empty title): the child must still lose the old mode's text.
TEST(TimerSource, ModeChangeWritesTheChildEvenWhenTheNewTextIsEmpty)
{
	// Five minutes left is the normal phase, and with no segment live the title is empty. The
	// clock shows "05:00" before the mode change, so the child has real text to lose.
	Snapshot pausedNoSegmentLive = liveSnapshot(300000);
	pausedNoSegmentLive.status = "paused";
	pausedNoSegmentLive.segments[1].live = false;
	const struct {
		const char *name;
		Snapshot snapshot;
		const char *clockText;
	} cases[] = {
		{"not connected", Snapshot(), "--:--"},
		{"paused, no segment live", pausedNoSegmentLive, "05:00"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		OBSSourceAutoRelease source = makeTimer("time");
		TimerSource &timer = recordOf(source);
		// Only the child's text can show the effect here, because without a child childState would
		// return the very cache under test. GTEST_SKIP leaves the whole test, not just this case.
		if (!timer.child) {
			GTEST_SKIP() << "this host offers no text type";
		}
		qel::refreshTimerSource(timer, c.snapshot, now, wallNow);
		ASSERT_EQ(childState(timer).text, c.clockText);

		OBSDataAutoRelease title = obs_data_create();
		obs_data_set_string(title, "show", "title");
		updateSource(source, title);
		expectShown(timer, c.snapshot, wallNow, "", normal);

		// Written once: the refresh after that one writes nothing again.
		markChild(timer);
		qel::refreshTimerSource(timer, c.snapshot, now, wallNow);
		EXPECT_EQ(childState(timer).text, "mark");
	}
}

TEST(TimerSource, FontUpdateReplacesTheChildFontAndKeepsTextAndColour)
{
	OBSSourceAutoRelease source = makeTimer();
	TimerSource &timer = recordOf(source);
	if (!timer.child) {
		GTEST_SKIP() << "this host offers no text type";
	}
	// Puts "00:05" and the critical colour into the child first. No refresh follows the font
	// change, so finding them afterwards shows that the update kept them and did not rewrite them.
	qel::refreshTimerSource(timer, liveSnapshot(5000), now, wallNow);
	OBSDataAutoRelease settings = obs_data_create();
	OBSDataAutoRelease font = obs_data_create();
	obs_data_set_string(font, "face", "DejaVu Sans");
	obs_data_set_int(font, "size", 48);
	obs_data_set_obj(settings, "font", font);
	updateSource(source, settings);

	// Fetched again after the update, so the font read is the one now stored in the child.
	OBSDataAutoRelease childSettings = obs_source_get_settings(timer.child);
	OBSDataAutoRelease childFont = obs_data_get_obj(childSettings, "font");
	EXPECT_STREQ(obs_data_get_string(childFont, "face"), "DejaVu Sans");
	EXPECT_EQ(obs_data_get_int(childFont, "size"), 48);
	EXPECT_EQ(childState(timer).text, "00:05");
	expectColour(timer, critical);
}

TEST(TimerSource, RefreshCadenceFollowsSummedFrameTimes)
{
	// The expected steps are 6 frames of 1/60 s or 3 of 1/30 s, both about 0.1 s, and 6 of 0.02 s,
	// as 5 of those do not yet bring a refresh. Frame 0 refreshes because a new source starts out
	// due.
	const struct {
		float frame;
		std::vector<int> refreshes;
	} cases[] = {
		{1.0f / 60.0f, {0, 6, 12, 18}},
		{0.02f, {0, 6, 12, 18}},
		{1.0f / 30.0f, {0, 3, 6, 9, 12, 15, 18}},
	};
	for (const auto &c : cases) {
		OBSSourceAutoRelease source = makeTimer();
		TimerSource &timer = recordOf(source);
		std::vector<int> refreshes;
		// On a thread of its own, as the host's video thread calls it.
		std::thread video([&] {
			for (int i = 0; i < 20; ++i) {
				qel::tickTimerSource(timer, c.frame);
				// A tick that refreshed leaves the sum at exactly zero, and the others leave it
				// above zero, so the comparison with 0.0f needs no tolerance.
				if (timer.sinceRefresh == 0.0f) {
					refreshes.push_back(i);
				}
			}
		});
		// The thread writes refreshes and the timer's record through references, so both may be
		// read only after the join.
		video.join();
		EXPECT_EQ(refreshes, c.refreshes) << c.frame;
		EXPECT_EQ(childState(timer).text, "--:--");
	}
	// The video thread never creates the client.
	qel::Client *seen = reinterpret_cast<qel::Client *>(1);
	// seen starts as a non-null value that is not dereferenced, so finding null afterwards shows
	// that instance() was called and returned null on that thread.
	std::thread([&] { seen = qel::Client::instance(); }).join();
	EXPECT_EQ(seen, nullptr);
}

// The bar takes the timer's colour keys and defaults, so one scene's colours
// set once read the same in both; its own settings are held to their ranges.
TEST(ProgressSource, SharesTheTimerColoursAndBoundsItsSettings)
{
	OBSDataAutoRelease timerDefaults = obs_get_source_defaults("qel_timer");
	OBSDataAutoRelease barDefaults = obs_get_source_defaults("qel_progress");
	ASSERT_TRUE(barDefaults);
	// Compares against the timer's defaults rather than against literals, so the two sources
	// cannot drift apart when a default colour changes in one of them.
	for (const char *key : qel::phaseColourKeys) {
		SCOPED_TRACE(key);
		EXPECT_TRUE(obs_data_has_default_value(barDefaults, key));
		EXPECT_EQ(obs_data_get_default_int(barDefaults, key), obs_data_get_default_int(timerDefaults, key));
	}
	EXPECT_EQ(obs_data_get_default_int(barDefaults, "width"), 1200);
	EXPECT_EQ(obs_data_get_default_int(barDefaults, "height"), 24);
	EXPECT_STREQ(obs_data_get_default_string(barDefaults, "direction"), "shrink");
	// Translucent white.
	const auto background = static_cast<uint32_t>(obs_data_get_default_int(barDefaults, "colour_background"));
	// The low 24 bits are the colour and must be white. The top byte is alpha, and it must lie
	// strictly between 0 and 0xFF to be translucent.
	EXPECT_EQ(background & 0xFFFFFFu, 0xFFFFFFu);
	EXPECT_GT(background >> 24, 0u);
	EXPECT_LT(background >> 24, 0xFFu);

	obs_properties_t *props = obs_get_source_properties("qel_progress");
	ASSERT_TRUE(props);
	for (const char *key : {"width", "height", "direction", "colour_normal", "colour_warning", "colour_critical",
				"colour_over", "colour_background"}) {
		EXPECT_TRUE(obs_properties_get(props, key)) << key;
	}
	obs_property_t *direction = obs_properties_get(props, "direction");
	ASSERT_EQ(obs_property_list_item_count(direction), 2u);
	EXPECT_STREQ(obs_property_list_item_string(direction, 0), "shrink");
	EXPECT_STREQ(obs_property_list_item_string(direction, 1), "grow");
	EXPECT_EQ(obs_property_int_min(obs_properties_get(props, "width")), 16);
	EXPECT_EQ(obs_property_int_max(obs_properties_get(props, "width")), 7680);
	EXPECT_EQ(obs_property_int_min(obs_properties_get(props, "height")), 2);
	EXPECT_EQ(obs_property_int_max(obs_properties_get(props, "height")), 400);
	obs_properties_destroy(props);

	// Sizes are clamped to the same bounds the properties show: 1 and -5 both become 16 wide and 2
	// high, and 100000 becomes 7680 by 400. An empty or unknown direction falls back to Shrink.
	const struct {
		long long width, height;
		const char *direction;
		uint32_t expectedWidth, expectedHeight;
		qel::ProgressDirection expectedDirection;
	} cases[] = {
		{640, 10, "grow", 640, 10, qel::ProgressDirection::Grow},
		{1, 1, "shrink", 16, 2, qel::ProgressDirection::Shrink},
		{-5, -5, "", 16, 2, qel::ProgressDirection::Shrink},
		{100000, 100000, "sideways", 7680, 400, qel::ProgressDirection::Shrink},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.width);
		OBSDataAutoRelease settings = obs_data_create();
		obs_data_set_int(settings, "width", c.width);
		obs_data_set_int(settings, "height", c.height);
		obs_data_set_string(settings, "direction", c.direction);
		obs_data_set_int(settings, "colour_warning", 0xFF0000FF);
		OBSSourceAutoRelease source = obs_source_create("qel_progress", "bar", settings, nullptr);
		ASSERT_TRUE(source);
		auto &bar = *static_cast<qel::ProgressSource *>(obs_obj_get_data(source));
		// Read straight after creation with no video tick in between, so the bounds must already
		// be applied when the source is created.
		EXPECT_EQ(obs_source_get_width(source), c.expectedWidth);
		EXPECT_EQ(obs_source_get_height(source), c.expectedHeight);
		EXPECT_EQ(bar.direction, c.expectedDirection);
		// The red of 0xFF0000FF, and the default critical colour untouched.
		EXPECT_FLOAT_EQ(bar.phaseColours[1].plain.x, 1.0f);
		EXPECT_FLOAT_EQ(bar.phaseColours[1].plain.z, 0.0f);
		EXPECT_FALSE(bar.background.opaque);
		// Index 1 is the warning colour set above and index 2 the critical one. The default
		// 0xFF525BDC has 0xDC in its red byte, so x is 220 / 255, about 0.863, taken over without
		// any gamma conversion.
		EXPECT_TRUE(bar.phaseColours[2].opaque);
		EXPECT_NEAR(bar.phaseColours[2].plain.x, 0xdc / 255.0f, 1e-6);
		// No client in this process: the bar has nothing to fill.
		qel::refreshProgressFill(bar);
		EXPECT_FALSE(bar.fill.shown);
	}
}

// Defines the hook from the harness header. setUpHost is passed as a function and not called here,
// so its registration happens when the harness runs it.
qel::test::HarnessOptions qel::test::harnessOptions()
{
	return qel::test::ownHost(setUpHost);
}
