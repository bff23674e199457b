// The qel_timer source in a real libobs, with the host's FreeType text source
// and, for the text types that exist only on Windows, stand-ins of our own.
// QEL_TEXT_HOST picks which text types this run's host offers.
#include "obs-harness.hpp"

#include "client/client.hpp"
#include "source/timer-source.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using qel::Snapshot;
using qel::TimerSource;

namespace {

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
	info.get_name = [](void *) { return "stand-in text"; };
	info.create = [](obs_data_t *, obs_source_t *) -> void * { return &data; };
	info.destroy = [](void *) {};
	info.update = [](void *, obs_data_t *) {};
	info.get_width = [](void *) { return 120u; };
	info.get_height = [](void *) { return 40u; };
	obs_register_source(&info);
}

void setUpHost()
{
	const std::string h = host();
	if (h == "freetype2" || h == "gdiplus-v2" || h == "gdiplus-all") {
		ASSERT_TRUE(qel::test::openHostModule("text-freetype2"));
	}
	if (h == "ft2-legacy") {
		registerStandIn("text_ft2_source");
	}
	if (h == "gdiplus-v2" || h == "gdiplus-all") {
		registerStandIn("text_gdiplus_v2");
	}
	if (h == "gdiplus-all") {
		registerStandIn("text_gdiplus");
		registerStandIn("text_gdiplus_v3");
	}
	qel::registerTimerSource();
}

struct Expected {
	const char *childId; // null: no child
	bool freetype;
};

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

constexpr uint32_t normal = 0xFF000001, warning = 0xFF000002, critical = 0xFF000003, over = 0x80FF0000;

OBSSourceAutoRelease makeTimer(const char *show = "time")
{
	OBSDataAutoRelease settings = obs_data_create();
	obs_data_set_string(settings, "show", show);
	obs_data_set_int(settings, "colour_normal", normal);
	obs_data_set_int(settings, "colour_warning", warning);
	obs_data_set_int(settings, "colour_critical", critical);
	obs_data_set_int(settings, "colour_over", over);
	return obs_source_create("qel_timer", "timer", settings, nullptr);
}

TimerSource &recordOf(obs_source_t *source)
{
	return *static_cast<TimerSource *>(obs_obj_get_data(source));
}

struct ChildState {
	std::string text;
	long long color1, color2, color;
};

// What the child shows; without a child, what the timer last decided.
ChildState childState(TimerSource &timer)
{
	if (!timer.child) {
		return {timer.lastText, timer.lastColour, timer.lastColour, timer.lastColour & 0xFFFFFF};
	}
	OBSDataAutoRelease s = obs_source_get_settings(timer.child);
	return {obs_data_get_string(s, "text"), obs_data_get_int(s, "color1"), obs_data_get_int(s, "color2"),
		obs_data_get_int(s, "color")};
}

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
	obs_source_update(source, changes);
	OBSDataAutoRelease merged = obs_source_get_settings(source);
	qel::updateTimerSource(recordOf(source), merged);
}

// Marks the child's text, so a refresh that writes nothing leaves the mark.
void markChild(TimerSource &timer)
{
	if (timer.child) {
		OBSDataAutoRelease s = obs_data_create();
		obs_data_set_string(s, "text", "mark");
		obs_source_update(timer.child, s);
	}
}

constexpr int64_t now = 1'000'000;

Snapshot liveSnapshot(int64_t remainingMs, bool connected = true, bool hasLive = true)
{
	Snapshot s;
	s.connected = connected;
	s.hasLive = hasLive;
	s.status = "running";
	s.remainingMs = remainingMs;
	s.receivedAtMs = now;
	s.warningAtMs = 60000;
	s.criticalAtMs = 10000;
	s.segments = {{"a", "Welcome", false}, {"b", "Keynote", true}};
	return s;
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

	int enumerated = 0;
	obs_source_enum_active_sources(
		source, [](obs_source_t *, obs_source_t *, void *param) { ++*static_cast<int *>(param); }, &enumerated);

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
	EXPECT_EQ(obs_data_get_int(defaults, "colour_normal"), 0xFFF6F4F3);
	EXPECT_EQ(obs_data_get_int(defaults, "colour_warning"), 0xFF3AA4E0);
	EXPECT_EQ(obs_data_get_int(defaults, "colour_critical"), 0xFF525BDC);
	EXPECT_EQ(obs_data_get_int(defaults, "colour_over"), 0xFF303BFF);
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
			{"font", OBS_PROPERTY_FONT},
			{"outline", OBS_PROPERTY_BOOL},
			{"colour_normal", OBS_PROPERTY_COLOR},
			{"colour_warning", OBS_PROPERTY_COLOR},
			{"colour_critical", OBS_PROPERTY_COLOR},
			{"colour_over", OBS_PROPERTY_COLOR}};
	obs_property_t *p = obs_properties_first(props);
	for (const auto &e : expected) {
		ASSERT_NE(p, nullptr) << e.name;
		EXPECT_STREQ(obs_property_name(p), e.name);
		EXPECT_EQ(obs_property_get_type(p), e.type) << e.name;
		obs_property_next(&p);
	}
	EXPECT_EQ(p, nullptr);

	obs_property_t *show = obs_properties_get(props, "show");
	EXPECT_EQ(obs_property_list_type(show), OBS_COMBO_TYPE_LIST);
	EXPECT_EQ(obs_property_list_format(show), OBS_COMBO_FORMAT_STRING);
	ASSERT_EQ(obs_property_list_item_count(show), 3u);
	EXPECT_STREQ(obs_property_list_item_string(show, 0), "time");
	EXPECT_STREQ(obs_property_list_item_string(show, 1), "time_title");
	EXPECT_STREQ(obs_property_list_item_string(show, 2), "title");
	// No locale is loaded in this process, so the labels are the keys.
	EXPECT_STREQ(obs_property_list_item_name(show, 1), "Source.ShowTimeTitle");
	EXPECT_STREQ(obs_property_description(show), "Source.Show");
	obs_properties_destroy(props);
}

TEST(TimerSource, NewSourceWithDefaultsShowsTheClockInTheNormalColour)
{
	OBSSourceAutoRelease source = obs_source_create("qel_timer", "defaults", nullptr, nullptr);
	TimerSource &timer = recordOf(source);
	EXPECT_EQ(timer.show, "time");
	EXPECT_EQ(timer.colourNormal, 0xFFF6F4F3u);
	qel::refreshTimerSource(timer, liveSnapshot(125000), now);
	EXPECT_EQ(childState(timer).text, "02:05");
	expectColour(timer, 0xFFF6F4F3);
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
	noLiveSegment.segments[1].live = false;
	Snapshot notConnected = liveSnapshot(125000, false);
	Snapshot noLive = liveSnapshot(125000, true, false);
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
		OBSSourceAutoRelease source = makeTimer(c.show);
		TimerSource &timer = recordOf(source);
		qel::refreshTimerSource(timer, c.snapshot, now);
		EXPECT_EQ(childState(timer).text, c.text);
		expectColour(timer, c.colour);
		EXPECT_EQ(timer.lastText, c.text);
		EXPECT_EQ(timer.lastColour, c.colour);
	}
}

TEST(TimerSource, WritesTheChildOnlyOnChange)
{
	OBSSourceAutoRelease source = makeTimer();
	TimerSource &timer = recordOf(source);
	Snapshot s = liveSnapshot(30000);
	s.warningAtMs = 10000; // 00:30 is normal
	qel::refreshTimerSource(timer, s, now);
	EXPECT_EQ(timer.lastText, "00:30");

	markChild(timer);
	qel::refreshTimerSource(timer, s, now + 40); // same second, same colour
	if (timer.child) {
		EXPECT_EQ(childState(timer).text, "mark");
	}

	// Same text, new phase: one write with the new colour.
	s.warningAtMs = 60000;
	qel::refreshTimerSource(timer, s, now);
	EXPECT_EQ(childState(timer).text, "00:30");
	expectColour(timer, warning);

	// After a settings change the next refresh writes again, though text
	// and colour are the same; the child keeps them until then.
	markChild(timer);
	OBSDataAutoRelease outline = obs_data_create();
	obs_data_set_bool(outline, "outline", true);
	updateSource(source, outline);
	EXPECT_EQ(timer.sinceRefresh, 1.0f);
	if (timer.child) {
		OBSDataAutoRelease childSettings = obs_source_get_settings(timer.child);
		EXPECT_TRUE(obs_data_get_bool(childSettings, "outline"));
		EXPECT_STREQ(obs_data_get_string(childSettings, "text"), "mark");
	}
	qel::refreshTimerSource(timer, s, now);
	EXPECT_EQ(childState(timer).text, "00:30");
	expectColour(timer, warning);
}

// The new mode's text can equal what the cache held before the change (an
// empty title): the child must still lose the old mode's text.
TEST(TimerSource, ModeChangeWritesTheChildEvenWhenTheNewTextIsEmpty)
{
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
		if (!timer.child) {
			GTEST_SKIP() << "this host offers no text type";
		}
		qel::refreshTimerSource(timer, c.snapshot, now);
		ASSERT_EQ(childState(timer).text, c.clockText);

		OBSDataAutoRelease title = obs_data_create();
		obs_data_set_string(title, "show", "title");
		updateSource(source, title);
		qel::refreshTimerSource(timer, c.snapshot, now);
		EXPECT_EQ(childState(timer).text, "");
		expectColour(timer, normal);

		// Written once: the refresh after that one writes nothing again.
		markChild(timer);
		qel::refreshTimerSource(timer, c.snapshot, now);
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
	qel::refreshTimerSource(timer, liveSnapshot(5000), now);
	OBSDataAutoRelease settings = obs_data_create();
	OBSDataAutoRelease font = obs_data_create();
	obs_data_set_string(font, "face", "DejaVu Sans");
	obs_data_set_int(font, "size", 48);
	obs_data_set_obj(settings, "font", font);
	updateSource(source, settings);

	OBSDataAutoRelease childSettings = obs_source_get_settings(timer.child);
	OBSDataAutoRelease childFont = obs_data_get_obj(childSettings, "font");
	EXPECT_STREQ(obs_data_get_string(childFont, "face"), "DejaVu Sans");
	EXPECT_EQ(obs_data_get_int(childFont, "size"), 48);
	EXPECT_EQ(childState(timer).text, "00:05");
	expectColour(timer, critical);
}

TEST(TimerSource, RefreshCadenceFollowsSummedFrameTimes)
{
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
				if (timer.sinceRefresh == 0.0f) {
					refreshes.push_back(i);
				}
			}
		});
		video.join();
		EXPECT_EQ(refreshes, c.refreshes) << c.frame;
		EXPECT_EQ(childState(timer).text, "--:--");
	}
	// The video thread never creates the client.
	qel::Client *seen = reinterpret_cast<qel::Client *>(1);
	std::thread([&] { seen = qel::Client::instance(); }).join();
	EXPECT_EQ(seen, nullptr);
}

int main(int argc, char **argv)
{
	qel::test::HarnessOptions options;
	options.openQelModule = false;
	options.setUpHost = setUpHost;
	return qel::test::runObsTests(argc, argv, options);
}
