#include "obs-harness.hpp"

#include "module/module-text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>
#include <string>

using namespace qel::test;

namespace {

template<typename Fn> Fn exported(const char *name)
{
	return reinterpret_cast<Fn>(moduleSymbol(name));
}

} // namespace

TEST(Module, OpensLoadsAndLogsTheLoadLine)
{
	ASSERT_NE(openedModule(), nullptr);
	// There is no front end here, so it refused the dock: the module went on
	// silently, logging nothing but its load line.
	std::vector<std::string> ours;
	for (const LogLine &line : logLines()) {
		if (line.text.rfind("[qel-for-obs]", 0) == 0) {
			ours.push_back(line.text);
			EXPECT_EQ(line.level, LOG_INFO);
		}
	}
	EXPECT_EQ(ours, std::vector<std::string>{"[qel-for-obs] loaded, version 1.0.1"});

	// The hotkeys were registered all the same.
	std::vector<std::string> hotkeys;
	obs_enum_hotkeys(
		[](void *data, obs_hotkey_id, obs_hotkey_t *hotkey) {
			static_cast<std::vector<std::string> *>(data)->push_back(obs_hotkey_get_name(hotkey));
			return true;
		},
		&hotkeys);
	for (const char *name : {"qel.toggle", "qel.start", "qel.pause", "qel.next", "qel.previous", "qel.flash"}) {
		EXPECT_NE(std::find(hotkeys.begin(), hotkeys.end(), name), hotkeys.end()) << name;
	}
	// And the source type.
	EXPECT_STREQ(obs_source_get_display_name("qel_timer"), "QEL Timer");
}

// obs-websocket is not there (as in a host without it): post-load, which
// offers the plug-in to it, finds nothing and says nothing.
TEST(Module, PostLoadWithoutObsWebsocketIsQuiet)
{
	ASSERT_NE(exported<void (*)()>("obs_module_post_load"), nullptr);
	clearLog();
	obs_post_load_modules();
	for (const LogLine &line : logLines()) {
		EXPECT_GT(line.level, LOG_WARNING) << line.text;
	}
}

TEST(Module, ReportsTheOldestLibobsItSupports)
{
	auto ver = exported<uint32_t (*)()>("obs_module_ver");
	ASSERT_NE(ver, nullptr);
	EXPECT_EQ(ver(), 520159233u);
	EXPECT_EQ(ver(), 0x1F010001u);
}

TEST(Module, ExportsItsNames)
{
	auto name = exported<const char *(*)()>("obs_module_name");
	auto description = exported<const char *(*)()>("obs_module_description");
	auto author = exported<const char *(*)()>("obs_module_author");
	ASSERT_TRUE(name && description && author);
	EXPECT_STREQ(name(), "QEL for OBS");
	EXPECT_STREQ(description(),
		     "Kelvarin Timer's show clock, controls and hotkeys inside OBS. A product of Kelvarin Studios.");
	EXPECT_STREQ(author(), "Kelvarin Studios");
	// Nothing but the module's entry points leaves the library.
	EXPECT_EQ(moduleSymbol("_ZN3qel6Client8instanceEv"), nullptr);
}

TEST(Module, LocaleLookupWithAndWithoutATable)
{
	auto getString = exported<bool (*)(const char *, const char **)>("obs_module_get_string");
	auto freeLocale = exported<void (*)()>("obs_module_free_locale");
	auto setLocale = exported<void (*)(const char *)>("obs_module_set_locale");
	ASSERT_TRUE(getString && freeLocale && setLocale);

	const char *text = nullptr;
	ASSERT_TRUE(getString("Dock.Title", &text));
	EXPECT_STRNE(text, "Dock.Title");
	EXPECT_FALSE(getString("Dock.NoSuchKey", &text));

	// The host's own lookup goes through the same export.
	text = nullptr;
	EXPECT_TRUE(obs_module_get_locale_string(openedModule(), "Source.Name", &text));
	EXPECT_STREQ(text, "QEL Timer");

	freeLocale();
	EXPECT_FALSE(getString("Dock.Title", &text));
	setLocale("de-DE"); // no such file: en-US stands in
	ASSERT_TRUE(getString("Dock.Title", &text));
	EXPECT_STREQ(text, "QEL Show Clock");
}

TEST(ModuleText, FallsBackToTheKey)
{
	// This process's own copy of the text table starts empty.
	qel::freeModuleLocale();
	EXPECT_STREQ(qel::moduleText("Dock.Title"), "Dock.Title");

	qel::setModuleHandle(openedModule());
	qel::loadModuleLocale("en-US");
	EXPECT_STREQ(qel::moduleText("Dock.Title"), "QEL Show Clock");
	const char *missing = "Dock.NoSuchKey";
	EXPECT_EQ(qel::moduleText(missing), missing);
	qel::freeModuleLocale();
	qel::setModuleHandle(nullptr);
	EXPECT_STREQ(qel::moduleText("Dock.Title"), "Dock.Title");
}

TEST(LogMessage, PassesLongFormatsWhole)
{
	for (size_t n : {0, 1, 4095, 4096, 8191, 8192, 65536}) {
		const std::string body(n, 'x');
		clearLog();
		qel::logMessage(LOG_INFO, "%s", body.c_str());
		qel::logMessage(LOG_INFO, body.c_str(), 0); // the format itself n bytes long
		const auto lines = logLines();
		ASSERT_EQ(lines.size(), 2u) << n;
		EXPECT_EQ(lines[0].text, "[qel-for-obs] " + body) << n;
		EXPECT_EQ(lines[1].text, "[qel-for-obs] " + body) << n;
	}
}

TEST(LogMessage, DirectivesConsumeOnlyTheCallersArguments)
{
	clearLog();
	qel::logMessage(LOG_WARNING, "%s: %s", "/api/next", "QEL answered 500.");
	qel::logMessage(LOG_INFO, "%d%% of %s", 50, "the show");
	qel::logMessage(LOG_INFO, "100%%");
	const auto lines = logLines();
	ASSERT_EQ(lines.size(), 3u);
	EXPECT_EQ(lines[0].level, LOG_WARNING);
	EXPECT_EQ(lines[0].text, "[qel-for-obs] /api/next: QEL answered 500.");
	EXPECT_EQ(lines[1].text, "[qel-for-obs] 50% of the show");
	EXPECT_EQ(lines[2].text, "[qel-for-obs] 100%");
}

int main(int argc, char **argv)
{
	return qel::test::runObsTests(argc, argv, {});
}
