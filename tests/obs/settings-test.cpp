// Connection settings: host and port in link.json through libobs's safe
// reader and writer, the key in the credential store. Runs once against a
// real Secret Service (QEL_KEYRING set) and once with no store at all.
#include "obs-harness.hpp"

#include "client/client.hpp"
#include "client/credential-store.hpp"
#include "client/settings-store.hpp"
#include "dock/dock.hpp"
#include "module/module-text.hpp"
#include "simulator.hpp"
#include "wait.hpp"

#include <obs.hpp>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using qel::Client;
using qel::CredentialStore;
using qel::LinkSettings;
using qel::test::runFor;
using qel::test::waitUntil;

namespace {

const std::string secret = "k3y-SECRET-93a7f";
fs::path configRoot;

bool haveStore()
{
	return std::getenv("QEL_KEYRING") != nullptr;
}

// The store answers jobs one at a time, in order: once this read has its
// answer, every job started before it has finished too. A client starts its
// first read on the event loop's first turn, so that turn comes first.
std::optional<std::string> storedKey()
{
	runFor(20);
	std::optional<std::optional<std::string>> answer;
	QObject context;
	CredentialStore::readKey(&context, [&](std::optional<std::string> key) { answer = std::move(key); });
	EXPECT_TRUE(waitUntil([&] { return answer.has_value(); }, 10000));
	return answer.value_or(std::nullopt);
}

bool storeKey(const std::string &key)
{
	std::optional<bool> answer;
	QObject context;
	CredentialStore::writeKey(key, &context, [&](bool ok) { answer = ok; });
	EXPECT_TRUE(waitUntil([&] { return answer.has_value(); }, 10000));
	return answer.value_or(false);
}

fs::path folder()
{
	return configRoot / "qel-for-obs";
}

void writeFile(const std::string &name, const std::string &content)
{
	fs::create_directories(folder());
	std::ofstream(folder() / name, std::ios::binary) << content;
}

std::string readFile(const fs::path &path)
{
	std::ifstream in(path, std::ios::binary);
	std::stringstream s;
	s << in.rdbuf();
	return s.str();
}

class Settings : public testing::Test {
protected:
	void SetUp() override
	{
		fs::remove_all(folder());
		if (haveStore()) {
			ASSERT_TRUE(storeKey(""));
		}
		qel::setModuleHandle(qel::test::openedModule());
	}

	// The key's bytes are nowhere in the configuration folder (backups and
	// temporary files included) and nowhere in the log.
	void TearDown() override
	{
		if (fs::exists(folder())) {
			for (const auto &entry : fs::recursive_directory_iterator(folder())) {
				if (entry.is_regular_file()) {
					EXPECT_EQ(readFile(entry.path()).find(secret), std::string::npos)
						<< entry.path() << " holds the key";
				}
			}
		}
		for (const auto &line : qel::test::logLines()) {
			EXPECT_EQ(line.text.find(secret), std::string::npos) << line.text;
		}
		qel::setModuleHandle(nullptr);
	}
};

} // namespace

TEST_F(Settings, StoredPortsAndDefaults)
{
	{
		Client client;
		EXPECT_EQ(client.settings().host, "");
		EXPECT_EQ(client.settings().port, 7700);
		EXPECT_EQ(client.settings().key, "");
	}
	const struct {
		const char *json;
		const char *host;
		int port;
	} cases[] = {
		{R"({"host":"10.0.0.5","port":65535})", "10.0.0.5", 65535},
		{R"({"host":"10.0.0.5","port":1})", "10.0.0.5", 1},
		{R"({"host":"show.local","port":65536})", "show.local", 7700},
		{R"({"host":"show.local","port":0})", "show.local", 7700},
		{R"({"host":"show.local","port":-1})", "show.local", 7700},
		{R"({"host":"show.local"})", "show.local", 7700},
		{R"({"host":"show.local","port":"7701"})", "show.local", 7700},
		{R"({"port":7701})", "", 7701},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.json);
		writeFile("link.json", c.json);
		Client client;
		EXPECT_EQ(client.settings().host, c.host);
		EXPECT_EQ(client.settings().port, c.port);
		EXPECT_EQ(client.settings().key, "");
		storedKey();
		EXPECT_EQ(client.snapshot()->error, qel::notSetUpText);
	}
}

TEST_F(Settings, DamagedFileFallsBackToTheBackup)
{
	writeFile("link.json", "{\"host\":\"broken");
	writeFile("link.json.bak", R"({"host":"backup.local","port":7711})");
	Client client;
	EXPECT_EQ(client.settings().host, "backup.local");
	EXPECT_EQ(client.settings().port, 7711);
}

TEST_F(Settings, LegacyKeyMovesIntoTheStore)
{
	writeFile("link.json", R"({"host":"legacy.local","port":70000,"key":")" + secret + R"("})");
	// A backup from an even earlier save holds the key too.
	writeFile("link.json.bak", R"({"host":"older.local","port":7700,"key":")" + secret + R"("})");
	const std::string before = readFile(folder() / "link.json");

	Client client;
	EXPECT_EQ(client.settings().host, "legacy.local");
	EXPECT_EQ(client.settings().port, 7700);
	EXPECT_EQ(client.settings().key, secret);
	storedKey(); // the client's read has its answer and its move has begun

	if (!haveStore()) {
		// The key must not be lost: the file stays as it was. (The folder
		// scan is skipped: the key stays in the clear where it was.)
		EXPECT_EQ(readFile(folder() / "link.json"), before);
		fs::remove_all(folder());
		return;
	}
	EXPECT_EQ(storedKey(), secret);
	// The file is rewritten once the store has confirmed the key.
	EXPECT_TRUE(
		waitUntil([] { return readFile(folder() / "link.json").find(secret) == std::string::npos; }, 10000));
	OBSDataAutoRelease data = obs_data_create_from_json_file((folder() / "link.json").c_str());
	ASSERT_TRUE(data);
	EXPECT_STREQ(obs_data_get_string(data, "host"), "legacy.local");
	EXPECT_EQ(obs_data_get_int(data, "port"), 70000); // kept as stored
	EXPECT_FALSE(obs_data_has_user_value(data, "key"));

	// The next start finds the key in the store alone.
	Client next;
	storedKey();
	EXPECT_EQ(next.settings().key, secret);
}

TEST_F(Settings, ApplyStoresAndPollsTheNewAddressAtOnce)
{
	qel::sim::Simulator sim;
	ASSERT_TRUE(sim.listen());
	sim.setOperatorKey(QByteArray::fromStdString(secret));

	Client client;
	client.applySettings({"127.0.0.1", sim.port(), secret});
	ASSERT_TRUE(waitUntil([&] { return client.snapshot()->connected; }, 3000));

	OBSDataAutoRelease data = obs_data_create_from_json_file((folder() / "link.json").c_str());
	ASSERT_TRUE(data);
	EXPECT_STREQ(obs_data_get_string(data, "host"), "127.0.0.1");
	EXPECT_EQ(obs_data_get_int(data, "port"), sim.port());
	EXPECT_FALSE(obs_data_has_user_value(data, "key"));

	if (haveStore()) {
		EXPECT_EQ(storedKey(), secret);
		Client restarted;
		storedKey();
		EXPECT_EQ(restarted.settings().key, secret);
		EXPECT_EQ(restarted.settings().port, sim.port());
	} else {
		// No store: the key lives in memory for this run only.
		EXPECT_EQ(storedKey(), std::nullopt);
		EXPECT_EQ(client.settings().key, secret);
		Client restarted;
		storedKey();
		EXPECT_EQ(restarted.settings().key, "");
	}

	// An empty key: not set up at once, and no request from then on.
	int published = 0;
	QObject::connect(&client, &Client::changed, [&] { ++published; });
	client.applySettings({"127.0.0.1", sim.port(), ""});
	EXPECT_EQ(published, 1);
	EXPECT_EQ(client.snapshot()->error, qel::notSetUpText);
	EXPECT_EQ(client.snapshot()->receivedAtMs, 0);
	runFor(300); // an answer still in flight lands
	sim.clearRequests();
	runFor(1100);
	EXPECT_TRUE(sim.requests().isEmpty());
	if (haveStore()) {
		EXPECT_EQ(storedKey(), std::string());
	}
}

TEST_F(Settings, SavingOverALegacyFileLeavesNoKeyBehind)
{
	writeFile("link.json", R"({"host":"legacy.local","port":7700,"key":")" + secret + R"("})");
	{
		Client client;
		client.applySettings({"new.local", 7702, secret});
	}
	EXPECT_FALSE(fs::exists(folder() / "link.json.tmp"));
	OBSDataAutoRelease data = obs_data_create_from_json_file((folder() / "link.json").c_str());
	EXPECT_STREQ(obs_data_get_string(data, "host"), "new.local");
}

// What the module does not know it must not destroy: a store entry that was
// never read or written by this run survives a save with an empty key, and a
// key that did not change is not written again.
TEST_F(Settings, TheStoreIsWrittenOnlyWithWhatTheModuleKnows)
{
	if (!haveStore()) {
		GTEST_SKIP() << "needs a credential store";
	}
	ASSERT_TRUE(storeKey(secret));
	{
		qel::SettingsStore blind; // it never read the entry
		blind.save({"show.local", 7700, ""});
		EXPECT_EQ(storedKey(), secret);
	}

	writeFile("link.json", R"({"host":"show.local","port":7700})");
	Client client;
	storedKey();
	ASSERT_EQ(client.settings().key, secret);
	// Taken away behind the module's back: an unchanged key is not written.
	ASSERT_TRUE(storeKey(""));
	client.applySettings({"show.local", 7701, secret});
	EXPECT_EQ(storedKey(), std::string());
	client.applySettings({"show.local", 7701, "another"});
	EXPECT_EQ(storedKey(), "another");
	// A key this run wrote is known, so an empty key clears it.
	client.applySettings({"show.local", 7701, ""});
	EXPECT_EQ(storedKey(), std::string());
}

// With host and key stored, the first thing the operator sees is the clock:
// never a "not set up" while the store is still being asked.
TEST_F(Settings, AStoredKeyIsTakenWithoutSayingNotSetUp)
{
	if (!haveStore()) {
		GTEST_SKIP() << "needs a credential store";
	}
	qel::sim::Simulator sim;
	ASSERT_TRUE(sim.listen());
	sim.setOperatorKey(QByteArray::fromStdString(secret));
	ASSERT_TRUE(storeKey(secret));
	writeFile("link.json", R"({"host":"127.0.0.1","port":)" + std::to_string(sim.port()) + "}");

	std::vector<std::string> errors;
	Client client;
	QObject::connect(&client, &Client::changed, [&] { errors.push_back(client.snapshot()->error); });
	ASSERT_TRUE(waitUntil([&] { return client.snapshot()->connected; }, 4000));
	for (const std::string &error : errors) {
		EXPECT_NE(error, qel::notSetUpText);
	}
	EXPECT_EQ(sim.requests().constFirst().header("Authorization"), "Bearer " + QByteArray::fromStdString(secret));
}

// Nothing the client does with its settings may run a nested event loop: the
// dock's clicks would wait and replay, and objects could go away under it.
TEST_F(Settings, LoadAndSaveNeverWaitForTheStore)
{
	writeFile("link.json", R"({"host":"show.local","port":7700})");
	bool eventLoopRan = false;
	QTimer::singleShot(0, [&] { eventLoopRan = true; });
	auto client = std::make_unique<Client>();
	client->applySettings({"127.0.0.1", 1, secret});
	client->applySettings({"127.0.0.1", 1, "changed"});
	EXPECT_FALSE(eventLoopRan);
	// Gone while its store jobs are still out: their answers find nobody.
	client.reset();
	storedKey();
	EXPECT_TRUE(eventLoopRan);
}

// Run against a Secret Service that takes every call and never answers.
using SilentStore = Settings;

TEST_F(SilentStore, TheClientNeitherWaitsNorGuesses)
{
	qel::sim::Simulator sim;
	ASSERT_TRUE(sim.listen());
	sim.setOperatorKey(QByteArray::fromStdString(secret));
	writeFile("link.json", R"({"host":"127.0.0.1","port":)" + std::to_string(sim.port()) + "}");

	bool eventLoopRan = false;
	QTimer::singleShot(0, [&] { eventLoopRan = true; });
	auto client = std::make_unique<Client>();
	EXPECT_FALSE(eventLoopRan);
	std::vector<std::string> errors;
	QObject::connect(client.get(), &Client::changed, [&] { errors.push_back(client->snapshot()->error); });

	// While the store may still bring the key nothing is said; past the
	// grace the client says what it knows.
	runFor(1000);
	EXPECT_TRUE(errors.empty());
	ASSERT_TRUE(waitUntil([&] { return client->snapshot()->error == qel::notSetUpText; },
			      Client::keyReadGraceMs + 2000));
	EXPECT_TRUE(sim.requests().isEmpty());

	// Saving goes through at once, whatever the store does with it.
	eventLoopRan = false;
	QTimer::singleShot(0, [&] { eventLoopRan = true; });
	client->applySettings({"127.0.0.1", sim.port(), secret});
	EXPECT_FALSE(eventLoopRan);
	ASSERT_TRUE(waitUntil([&] { return client->snapshot()->connected; }, 3000));
}

TEST_F(SilentStore, DockTornDownRightAfterSave)
{
	qel::sim::Simulator sim;
	ASSERT_TRUE(sim.listen());
	sim.setOperatorKey(QByteArray::fromStdString(secret));
	Client *client = Client::instance();
	ASSERT_NE(client, nullptr);

	auto dock = std::make_unique<qel::Dock>();
	bool saved = false;
	QTimer poller;
	QObject::connect(&poller, &QTimer::timeout, [&] {
		auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
		if (!dialog || saved) {
			return;
		}
		saved = true;
		dialog->findChild<QLineEdit *>("hostEdit")->setText(QStringLiteral("127.0.0.1"));
		dialog->findChild<QSpinBox *>("portSpin")->setValue(sim.port());
		dialog->findChild<QLineEdit *>("keyEdit")->setText(QString::fromStdString(secret));
		dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Save)->click();
	});
	poller.start(20);
	QTimer guard;
	guard.setSingleShot(true);
	QObject::connect(&guard, &QTimer::timeout, [] {
		if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
			dialog->reject();
		}
	});
	guard.start(10000);
	dock->findChild<QPushButton *>("settingsButton")->click();
	ASSERT_TRUE(saved);
	// The store still holds the key's write; the dock goes now.
	dock.reset();
	ASSERT_TRUE(waitUntil([&] { return client->snapshot()->connected; }, 3000));
	EXPECT_EQ(client->settings().key, secret);
	client->applySettings({});
}

int main(int argc, char **argv)
{
	char pattern[] = "/tmp/qel-settings-XXXXXX";
	configRoot = mkdtemp(pattern);
	qel::test::HarnessOptions options;
	options.moduleConfigPath = configRoot.string();
	const int result = qel::test::runObsTests(argc, argv, options);
	fs::remove_all(configRoot);
	return result;
}
