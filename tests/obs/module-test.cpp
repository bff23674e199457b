// SPDX-License-Identifier: GPL-2.0-or-later
#include "obs-harness.hpp"

#include "client/client.hpp"
#include "common/module-text.hpp"
#include "dock/dock-label.hpp"
#include "dock/dock.hpp"

#include <gtest/gtest.h>
#include <util/text-lookup.h>

#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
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
	for (const char *name :
	     {"qel.toggle", "qel.start", "qel.pause", "qel.next", "qel.previous", "qel.flash", "qel.follow"}) {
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
	setLocale("de-DE");
	ASSERT_TRUE(getString("Dock.Title", &text));
	EXPECT_STREQ(text, "QEL-Sendeuhr");
	setLocale("xx-XX"); // no such file: en-US stands in
	ASSERT_TRUE(getString("Dock.Title", &text));
	EXPECT_STREQ(text, "QEL Show Clock");
	setLocale("en-US");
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

namespace {

// The keys of a locale file, in its order.
std::vector<std::string> keysOf(const std::filesystem::path &file)
{
	std::vector<std::string> keys;
	std::ifstream in(file);
	const std::regex line(R"(\s*([A-Za-z]+(\.[A-Za-z]+)+)=.*)");
	std::smatch match;
	for (std::string text; std::getline(in, text);) {
		if (std::regex_match(text, match, line)) {
			keys.push_back(match[1]);
		}
	}
	return keys;
}

// The keys of keys whose text the module shows differs from what libobs's
// own reader reads from file for them.
std::vector<std::string> keysNotShownAsIn(const std::filesystem::path &file, const std::vector<std::string> &keys)
{
	std::vector<std::string> wrong;
	lookup_t *lookup = text_lookup_create(file.string().c_str());
	if (!lookup) {
		ADD_FAILURE() << "libobs cannot read " << file;
		return keys;
	}
	for (const std::string &key : keys) {
		const char *inFile = nullptr;
		if (!text_lookup_getstr(lookup, key.c_str(), &inFile) ||
		    std::strcmp(qel::moduleText(key.c_str()), inFile) != 0) {
			wrong.push_back(key);
		}
	}
	text_lookup_destroy(lookup);
	return wrong;
}

std::string joined(const std::vector<std::string> &keys)
{
	std::string out;
	for (const std::string &key : keys) {
		out += (out.empty() ? "" : ", ") + key;
	}
	return out;
}

// The width the dock needs with the texts of locale, whichever text its
// start-or-pause button shows.
int dockWidthIn(const std::string &locale)
{
	qel::loadModuleLocale(locale.c_str());
	qel::Dock dock;
	auto *toggle = dock.findChild<QPushButton *>(QStringLiteral("toggleButton"));
	if (!toggle) {
		ADD_FAILURE() << "the dock has no toggleButton";
		return 0;
	}
	int width = dock.minimumSizeHint().width();
	toggle->setText(QString::fromUtf8(qel::moduleText("Dock.Pause")));
	dock.layout()->invalidate();
	return std::max(width, dock.minimumSizeHint().width());
}

} // namespace

TEST(ModuleText, EveryLocaleKeepsTheDockAboutAsNarrowAsEnglish)
{
	// Made before the module handle is set, this process's client reads no
	// settings and stays idle.
	qel::Client::instance();
	qel::setModuleHandle(openedModule());
	// The dock is laid out for its English texts; a translation that widens
	// a row of buttons much beyond that squeezes the rest of OBS's window.
	const int english = dockWidthIn("en-US");
	ASSERT_GT(english, 0);
	// Every key of English, each shown in the language as its file says it.
	const std::filesystem::path folder = QEL_MODULE_DATA_PATH "/locale";
	const std::vector<std::string> keys = keysOf(folder / "en-US.ini");
	ASSERT_GT(keys.size(), 50u);
	EXPECT_EQ(joined(keysNotShownAsIn(folder / "en-US.ini", keys)), "") << "en-US did not load";
	int others = 0;
	for (const auto &entry : std::filesystem::directory_iterator(folder)) {
		const std::string locale = entry.path().stem().string();
		if (locale == "en-US") {
			continue;
		}
		const int width = dockWidthIn(locale);
		EXPECT_EQ(joined(keysNotShownAsIn(entry.path(), keys)), "") << locale << " did not load these keys";
		EXPECT_LE(width, english * 6 / 5) << locale << " against " << english << " px in en-US";
		++others;
	}
	EXPECT_GT(others, 0);
	qel::freeModuleLocale();
	qel::setModuleHandle(nullptr);
}

// A dock that OBS shows floating for the first time opens at its size hint:
// there the message line's placeholder must be readable whole, in every
// language, with its longer explanation in the tooltip.
TEST(ModuleText, TheMessagePlaceholderFitsTheDocksFirstWidthInEveryLocale)
{
	qel::Client::instance();
	qel::setModuleHandle(openedModule());
	int locales = 0;
	for (const auto &entry : std::filesystem::directory_iterator(QEL_MODULE_DATA_PATH "/locale")) {
		const std::string locale = entry.path().stem().string();
		SCOPED_TRACE(locale);
		qel::loadModuleLocale(locale.c_str());
		qel::Dock dock;
		auto *edit = dock.findChild<QLineEdit *>(QStringLiteral("messageEdit"));
		ASSERT_NE(edit, nullptr);
		dock.resize(dock.sizeHint());
		dock.layout()->activate();
		// What QLineEdit leaves for text inside its frame: the style's frame
		// on each side and two pixels of its own.
		const int frame = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit);
		const QMargins margins = edit->textMargins();
		const int room = edit->width() - 2 * frame - 4 - margins.left() - margins.right();
		const QString placeholder = edit->placeholderText();
		EXPECT_LE(edit->fontMetrics().horizontalAdvance(placeholder), room)
			<< placeholder.toStdString() << " in " << edit->width() << " px";
		EXPECT_NE(edit->toolTip(), QStringLiteral("Dock.MessageTip"));
		EXPECT_GT(edit->toolTip().size(), placeholder.size());
		++locales;
	}
	EXPECT_GT(locales, 1);
	qel::freeModuleLocale();
	qel::setModuleHandle(nullptr);
}

// The status area at the width a dock first gets, in a window of the height
// OBS's usually has: every status the dock composes reads whole, in every
// language, with nothing elided and no line outside the label.
TEST(ModuleText, TheWholeStatusFitsTheDocksFirstWidthInEveryLocale)
{
	qel::Client::instance();
	qel::setModuleHandle(openedModule());
	const auto say = [](const char *key) {
		return QString::fromUtf8(qel::moduleText(key));
	};
	int locales = 0;
	for (const auto &entry : std::filesystem::directory_iterator(QEL_MODULE_DATA_PATH "/locale")) {
		const std::string locale = entry.path().stem().string();
		SCOPED_TRACE(locale);
		qel::loadModuleLocale(locale.c_str());
		const QString statuses[] = {
			say("Dock.Connected") + QStringLiteral(" 192.168.100.200:65535\n") + say("Dock.KeyNotSaved") +
				QLatin1Char('\n') + say("Dock.SettingsNotSaved"),
			say("Dock.PortRefused"),
			say("Dock.Connecting").arg(QStringLiteral("192.168.100.200:65535")),
		};
		qel::Dock dock;
		auto *status = dock.findChild<qel::DockLabel *>(QStringLiteral("statusLabel"));
		ASSERT_NE(status, nullptr);
		for (const QString &whole : statuses) {
			SCOPED_TRACE(whole.toStdString());
			status->setText(whole);
			dock.resize(dock.sizeHint().width(), 900);
			dock.layout()->activate();
			const int width = status->contentsRect().width();
			const QStringList lines = status->fittedLines(width);
			QString drawn = lines.join(QString());
			QString meant = whole;
			drawn.remove(QRegularExpression(QStringLiteral("\\s")));
			meant.remove(QRegularExpression(QStringLiteral("\\s")));
			EXPECT_EQ(drawn.toStdString(), meant.toStdString()) << "at " << width << " px";
			const QFontMetrics metrics = status->fontMetrics();
			const int needed = metrics.height() + int(lines.size() - 1) * metrics.lineSpacing();
			// And no more: room kept for lines the text does not take would
			// push the controls out of a dock of the usual height.
			EXPECT_EQ(status->contentsRect().height(), needed) << lines.size() << " lines";
			for (const QString &line : lines) {
				EXPECT_LE(metrics.horizontalAdvance(line), width) << line.toStdString();
			}
		}
		++locales;
	}
	EXPECT_GE(locales, 7);
	qel::freeModuleLocale();
	qel::setModuleHandle(nullptr);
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

qel::test::HarnessOptions qel::test::harnessOptions()
{
	qel::test::HarnessOptions options;
	// The client that the dock test made in this process goes before libobs.
	options.tearDownHost = [] {
		qel::Client::destroyInstance();
	};
	return options;
}
