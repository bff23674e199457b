// SPDX-License-Identifier: GPL-2.0-or-later
// Connection settings: host and port in link.json through libobs's safe
// reader and writer, the key in the credential store. Runs once against a
// real Secret Service (QEL_KEYRING set) and once with no store at all.
#include "obs-harness.hpp"

#include "client/client.hpp"
#include "common/module-text.hpp"
#include "dock/dock.hpp"
#include "link/credential-store.hpp"
#include "link/settings-store.hpp"
#include "modal-dialog.hpp"
#include "simulator.hpp"
#include "wait.hpp"

#include <obs.hpp>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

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

// The simulator on 127.0.0.1, taking key as its operator's.
bool listenWith(qel::sim::Simulator &sim, const std::string &key)
{
	sim.setOperatorKey(QByteArray::fromStdString(key));
	return sim.listen();
}

OBSDataAutoRelease readLink()
{
	return obs_data_create_from_json_file((folder() / "link.json").c_str());
}

// Opens the dock's setup dialog, lets fill set its fields, then clicks Save.
// A guard closes a dialog that is still open after 10 s.
bool saveInDialog(qel::Dock &dock, const std::function<void(QDialog &)> &fill)
{
	const auto outcome =
		qel::test::withModalDialog(*dock.findChild<QPushButton *>("settingsButton"), [&](QDialog &dialog) {
			fill(dialog);
			dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Save)->click();
		});
	return outcome.ran && !outcome.closedByGuard;
}

// What a paste does to a line: one edit.
void paste(QDialog &dialog, const char *field, const QString &text)
{
	auto *edit = dialog.findChild<QLineEdit *>(field);
	edit->selectAll();
	edit->insert(text);
}

// Mounts made by this process stay in it: a mount namespace of its own,
// entered before anything else runs, from which no mount propagates.
bool privateMounts = false;

bool enterPrivateMounts()
{
	if (unshare(CLONE_NEWNS) != 0) {
		return false;
	}
	if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) {
		return true;
	}
	// Inside a chroot (the build environment) / is no mount point; that is
	// safe only while no mount is shared.
	std::ifstream info("/proc/self/mountinfo");
	for (std::string line; std::getline(info, line);) {
		if (line.substr(0, line.find(" - ")).find(" shared:") != std::string::npos) {
			return false;
		}
	}
	return true;
}

// The configuration folder made unwritable in ways that root cannot write
// through either, holding link.json as given (none when empty), until it
// goes out of scope.
enum class Unwritable { FolderIsAFile, ReadOnly, DiskFull };

class UnwritableFolder {
public:
	UnwritableFolder(Unwritable how, const std::string &linkJson) : how(how)
	{
		fs::remove_all(folder());
		switch (how) {
		case Unwritable::FolderIsAFile:
			// The folder's place is taken: nothing can be made inside it.
			std::ofstream(folder(), std::ios::binary) << "not a folder";
			ready = linkJson.empty();
			return;
		case Unwritable::ReadOnly:
			if (!privateMounts) {
				return;
			}
			fs::create_directories(folder());
			if (!linkJson.empty()) {
				writeFile("link.json", linkJson);
			}
			mounted = mount(folder().c_str(), folder().c_str(), nullptr, MS_BIND, nullptr) == 0;
			ready = mounted && mount(nullptr, folder().c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
						 nullptr) == 0;
			return;
		case Unwritable::DiskFull:
			if (!privateMounts) {
				return;
			}
			fs::create_directories(folder());
			mounted = mount("tmpfs", folder().c_str(), "tmpfs", 0, "size=16k,mode=0755") == 0;
			if (mounted) {
				if (!linkJson.empty()) {
					writeFile("link.json", linkJson);
				}
				ready = fill(folder() / "filler");
			}
			return;
		}
	}
	~UnwritableFolder()
	{
		if (mounted) {
			umount2(folder().c_str(), MNT_DETACH);
		}
		if (how == Unwritable::FolderIsAFile) {
			fs::remove(folder());
		}
	}
	UnwritableFolder(const UnwritableFolder &) = delete;
	UnwritableFolder &operator=(const UnwritableFolder &) = delete;

	bool ready = false;

private:
	// Writes until the file system has no room left, not a byte.
	static bool fill(const fs::path &file)
	{
		const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		if (fd < 0) {
			return false;
		}
		const std::string chunk(4096, 'x');
		bool full = false;
		for (int i = 0; i < 10000 && !full; ++i) {
			full = write(fd, chunk.data(), chunk.size()) < 0 && errno == ENOSPC;
		}
		close(fd);
		return full;
	}

	Unwritable how;
	bool mounted = false;
};

const struct {
	const char *what;
	Unwritable how;
} unwritableFolders[] = {
	{"the folder's place taken by a file", Unwritable::FolderIsAFile},
	{"a read-only folder", Unwritable::ReadOnly},
	{"a full disk", Unwritable::DiskFull},
};

// The warning lines that say the settings were not written.
int notWrittenWarnings()
{
	int n = 0;
	for (const auto &line : qel::test::logLines()) {
		n += line.level == LOG_WARNING && line.text.rfind("[qel-for-obs] ", 0) == 0 &&
		     line.text.find("could not be written") != std::string::npos &&
		     line.text.find((folder() / "link.json").string()) != std::string::npos;
	}
	return n;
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

// The module's own client and a dock against the simulator that takes the
// key, for the tests of a Save that is not kept.
struct UnkeptSave {
	qel::sim::Simulator sim;
	Client *client = nullptr;
	std::unique_ptr<qel::Dock> dock;
	QLabel *status = nullptr;
	QString notSaved; // what the dock's status line then ends in

	void open(const char *notSavedKey)
	{
		qel::loadModuleLocale("en-US");
		ASSERT_TRUE(listenWith(sim, secret));
		client = Client::instance();
		ASSERT_NE(client, nullptr);
		dock = std::make_unique<qel::Dock>();
		status = dock->findChild<QLabel *>("statusLabel");
		notSaved = QString::fromUtf8(qel::moduleText(notSavedKey));
		ASSERT_NE(notSaved, notSavedKey);
	}

	// What was not kept serves all the same: the client is connected with the
	// key, and the status line says both.
	void expectServing() const
	{
		ASSERT_TRUE(waitUntil([&] { return client->snapshot()->connected; }, 5000));
		EXPECT_EQ(status->text().toStdString(),
			  QStringLiteral("Connected to 127.0.0.1:%1\n").arg(sim.port()).toStdString() +
				  notSaved.toStdString());
		EXPECT_EQ(sim.requests().constLast().header("Authorization"),
			  "Bearer " + QByteArray::fromStdString(secret));
	}

	~UnkeptSave()
	{
		dock.reset();
		if (client) {
			client->applySettings({});
		}
		qel::freeModuleLocale();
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
		{R"({"host":"show.local"})", "show.local", 7700},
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

// A port that is none (out of range, or no whole number) leaves the plug-in
// not set up, and says why: the host is not asked on some other port, and a
// stored key is not taken for it.
TEST_F(Settings, AStoredPortThatIsNoPortIsNotSetUpAndSaysWhy)
{
	qel::sim::Simulator sim;
	ASSERT_TRUE(listenWith(sim, secret));
	if (haveStore()) {
		ASSERT_TRUE(storeKey(secret));
	}
	const char *ports[] = {"0", "65536", "-1", "\"4733\"", "70000", "4733.5", "null", "true", "{}", "[]"};
	for (const char *port : ports) {
		const std::string json = std::string(R"({"host":"127.0.0.1","port":)") + port +
					 R"(,"keyHost":"127.0.0.1","keyPort":)" + port + "}";
		SCOPED_TRACE(json);
		writeFile("link.json", json);
		sim.clearRequests();
		Client client;
		EXPECT_EQ(client.settings().host, "");
		EXPECT_EQ(client.settings().port, 7700);
		storedKey();
		runFor(100);
		EXPECT_EQ(client.settings().key, "");
		EXPECT_EQ(client.snapshot()->error, qel::refusedPortText());
		EXPECT_FALSE(client.snapshot()->connected);
		EXPECT_TRUE(sim.requests().isEmpty());
	}
	EXPECT_EQ(qel::refusedPortText(), qel::moduleText("Dock.PortRefused"));

	// A key an earlier set-up left in such a file still leaves the file.
	writeFile("link.json", R"({"host":"legacy.local","port":0,"key":")" + secret + R"("})");
	{
		Client client;
		EXPECT_EQ(client.settings().host, "");
		EXPECT_EQ(client.settings().key, secret);
		storedKey();
		runFor(100);
		EXPECT_EQ(client.snapshot()->error, qel::refusedPortText());
	}
	if (haveStore()) {
		EXPECT_EQ(storedKey(), secret);
		EXPECT_TRUE(waitUntil([] { return readFile(folder() / "link.json").find(secret) == std::string::npos; },
				      10000));
	} else {
		fs::remove_all(folder());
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
	writeFile("link.json", R"({"host":"legacy.local","port":7711,"key":")" + secret + R"("})");
	// A backup from an even earlier save holds the key too.
	writeFile("link.json.bak", R"({"host":"older.local","port":7700,"key":")" + secret + R"("})");
	const std::string before = readFile(folder() / "link.json");

	Client client;
	EXPECT_EQ(client.settings().host, "legacy.local");
	EXPECT_EQ(client.settings().port, 7711);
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
	EXPECT_EQ(obs_data_get_int(data, "port"), 7711); // kept as stored
	EXPECT_FALSE(obs_data_has_user_value(data, "key"));

	// The next start finds the key in the store alone.
	Client next;
	storedKey();
	EXPECT_EQ(next.settings().key, secret);
}

TEST_F(Settings, ApplyStoresAndPollsTheNewAddressAtOnce)
{
	qel::sim::Simulator sim;
	ASSERT_TRUE(listenWith(sim, secret));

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
	ASSERT_TRUE(listenWith(sim, secret));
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

// The key in the store belongs to the address it was saved for; a file that
// names another address (a Save whose key never reached the store) gets no
// key from the store, and nothing goes out with it.
TEST_F(Settings, TheStoredKeyIsTakenOnlyForTheAddressItWasSavedFor)
{
	if (!haveStore()) {
		GTEST_SKIP() << "needs a credential store";
	}
	qel::sim::Simulator sim;
	ASSERT_TRUE(listenWith(sim, secret));
	const std::string address = R"("host":"127.0.0.1","port":)" + std::to_string(sim.port());
	const std::string port = std::to_string(sim.port());
	const struct {
		std::string json;
		bool taken;
	} cases[] = {
		{"{" + address + "}", true}, // saved before addresses were kept: its own
		{"{" + address + R"(,"keyHost":"127.0.0.1","keyPort":)" + port + "}", true},
		{"{" + address + R"(,"keyHost":"127.0.0.2","keyPort":)" + port + "}", false},
		{"{" + address + R"(,"keyHost":"127.0.0.1","keyPort":)" + std::to_string(sim.port() + 1) + "}", false},
		{"{" + address + R"(,"keyHost":"","keyPort":0})", false},
	};
	ASSERT_TRUE(storeKey(secret));
	for (const auto &c : cases) {
		SCOPED_TRACE(c.json);
		writeFile("link.json", c.json);
		sim.clearRequests();
		Client client;
		storedKey();
		if (c.taken) {
			ASSERT_TRUE(waitUntil([&] { return client.snapshot()->connected; }, 5000));
			EXPECT_EQ(sim.requests().constFirst().header("Authorization"),
				  "Bearer " + QByteArray::fromStdString(secret));
			continue;
		}
		EXPECT_EQ(client.settings().key, "");
		ASSERT_TRUE(waitUntil([&] { return client.snapshot()->error == qel::notSetUpText; }, 5000));
		runFor(600);
		EXPECT_TRUE(sim.requests().isEmpty());
	}

	// Saved with the store's confirmation, the file names the address; a
	// new start takes the key there.
	{
		Client client;
		client.applySettings({"127.0.0.1", sim.port(), secret});
		EXPECT_EQ(storedKey(), secret);
	}
	OBSDataAutoRelease data = readLink();
	ASSERT_TRUE(data);
	EXPECT_STREQ(obs_data_get_string(data, "keyHost"), "127.0.0.1");
	EXPECT_EQ(obs_data_get_int(data, "keyPort"), sim.port());
	sim.clearRequests();
	Client restarted;
	ASSERT_TRUE(waitUntil([&] { return restarted.snapshot()->connected; }, 5000));
}

// A link.json whose host is a link (an older version took the host field as
// typed) is not set up, and the link, with the key in it, goes nowhere: not
// to the service, the dock's line, obs-websocket or the log.
TEST_F(Settings, ASavedHostThatIsNoHostIsNotSetUpAndNeverRepeated)
{
	qel::sim::Simulator sim;
	ASSERT_TRUE(sim.listen());
	const std::string linkKey = "key-inside-the-host-4c1d";
	sim.setOperatorKey(QByteArray::fromStdString(linkKey));
	const std::string link = "http://127.0.0.1:" + std::to_string(sim.port()) + "/remote.html?token=" + linkKey;
	writeFile("link.json", R"({"host":")" + link + R"(","port":)" + std::to_string(sim.port()) + "}");
	qel::test::clearLog();

	Client client;
	EXPECT_EQ(client.settings().host, "");
	ASSERT_TRUE(waitUntil([&] { return client.snapshot()->error == qel::refusedHostText; }, 5000));
	storedKey();
	runFor(600);
	const auto shown = client.snapshot();
	EXPECT_EQ(shown->error, qel::refusedHostText);
	EXPECT_EQ(shown->host, "");
	EXPECT_TRUE(sim.requests().isEmpty());
	for (const auto &line : qel::test::logLines()) {
		EXPECT_EQ(line.text.find("remote.html"), std::string::npos) << line.text;
		EXPECT_EQ(line.text.find(linkKey), std::string::npos) << line.text;
	}
}

// Pasted into the host field, a link is taken apart: what is saved and shown
// is its host and port, and its key is the key.
TEST_F(Settings, ALinkInTheHostFieldLeavesOnlyItsHostBehind)
{
	qel::sim::Simulator sim;
	ASSERT_TRUE(sim.listen());
	const std::string linkKey = "pasted-into-the-host-field-77e0";
	sim.setOperatorKey(QByteArray::fromStdString(linkKey));
	Client *client = Client::instance();
	ASSERT_NE(client, nullptr);
	auto dock = std::make_unique<qel::Dock>();
	qel::test::clearLog();

	const QString link = QStringLiteral("http://127.0.0.1:%1/remote.html?token=%2")
				     .arg(sim.port())
				     .arg(QString::fromStdString(linkKey));
	ASSERT_TRUE(saveInDialog(*dock, [&](QDialog &dialog) { paste(dialog, "hostEdit", link); }));
	ASSERT_TRUE(waitUntil([&] { return client->snapshot()->connected; }, 5000));
	EXPECT_EQ(client->settings().host, "127.0.0.1");
	EXPECT_EQ(client->settings().port, sim.port());
	EXPECT_EQ(client->settings().key, linkKey);
	EXPECT_EQ(client->snapshot()->host, "127.0.0.1");

	const std::string file = readFile(folder() / "link.json");
	EXPECT_EQ(file.find("remote"), std::string::npos) << file;
	EXPECT_EQ(file.find(linkKey), std::string::npos) << file;
	const QString status = dock->findChild<QLabel *>("statusLabel")->text();
	EXPECT_FALSE(status.contains("remote") || status.contains(QString::fromStdString(linkKey)))
		<< status.toStdString();
	for (const auto &line : qel::test::logLines()) {
		EXPECT_EQ(line.text.find("remote.html"), std::string::npos) << line.text;
		EXPECT_EQ(line.text.find(linkKey), std::string::npos) << line.text;
	}
	if (haveStore()) {
		EXPECT_EQ(storedKey(), linkKey);
		EXPECT_FALSE(client->keyNotStored());
		OBSDataAutoRelease data = readLink();
		EXPECT_STREQ(obs_data_get_string(data, "keyHost"), "127.0.0.1");
	}
	dock.reset();
	client->applySettings({});
}

// A Save that cannot be written is said, in the dock and in the log, and the
// settings serve until OBS closes. The file and the store stay as they were,
// so a restart finds the settings of before, and a key of this Save never
// goes to the address of the old file. Once the folder can be written again,
// the next Save is.
TEST_F(Settings, ASaveThatCannotBeWrittenIsSaidAndServesForThisRun)
{
	UnkeptSave unkept;
	ASSERT_NO_FATAL_FAILURE(unkept.open("Dock.SettingsNotSaved"));
	const LinkSettings wanted{"127.0.0.1", unkept.sim.port(), secret};

	for (const auto &c : unwritableFolders) {
		SCOPED_TRACE(c.what);
		const std::string before = c.how == Unwritable::FolderIsAFile ? ""
									      : R"({"host":"old.local","port":7701})";
		UnwritableFolder place(c.how, before);
		if (!place.ready) {
			ADD_FAILURE() << "could not make " << c.what << (privateMounts ? "" : " (no mount namespace)");
			continue;
		}
		qel::test::clearLog();
		unkept.client->applySettings(wanted);
		ASSERT_TRUE(waitUntil([&] { return unkept.client->snapshot()->connected; }, 5000));
		EXPECT_EQ(unkept.client->settings(), wanted);
		ASSERT_NO_FATAL_FAILURE(unkept.expectServing());
		EXPECT_EQ(notWrittenWarnings(), 1);

		if (c.how == Unwritable::FolderIsAFile) {
			EXPECT_TRUE(fs::is_regular_file(folder()));
		} else {
			EXPECT_EQ(readFile(folder() / "link.json"), before);
		}
		if (haveStore()) {
			EXPECT_EQ(storedKey(), std::string());
		}
		Client restarted;
		storedKey();
		EXPECT_EQ(restarted.settings().host, c.how == Unwritable::FolderIsAFile ? "" : "old.local");
		EXPECT_EQ(restarted.settings().key, "");
	}

	fs::remove_all(folder());
	qel::test::clearLog();
	unkept.client->applySettings(wanted);
	EXPECT_FALSE(unkept.status->text().contains(unkept.notSaved)) << unkept.status->text().toStdString();
	EXPECT_EQ(notWrittenWarnings(), 0);
	OBSDataAutoRelease data = readLink();
	ASSERT_TRUE(data);
	EXPECT_STREQ(obs_data_get_string(data, "host"), "127.0.0.1");
}

// A key that an earlier set-up kept in link.json moves into the store, and
// the file is rewritten without it; when the rewrite fails the key stays in
// the file as it was (the store's copy is the only other one), and that is
// said.
TEST_F(Settings, ALegacyKeyStaysInAFileThatCannotBeRewritten)
{
	if (!haveStore()) {
		GTEST_SKIP() << "needs a credential store: without one the key never leaves the file";
	}
	const std::string legacy = R"({"host":"legacy.local","port":7700,"key":")" + secret + R"("})";
	for (const auto &c : unwritableFolders) {
		if (c.how == Unwritable::FolderIsAFile) {
			continue; // holds no file to rewrite
		}
		SCOPED_TRACE(c.what);
		ASSERT_TRUE(storeKey(""));
		{
			UnwritableFolder place(c.how, legacy);
			if (!place.ready) {
				ADD_FAILURE() << "could not make " << c.what
					      << (privateMounts ? "" : " (no mount namespace)");
				continue;
			}
			qel::test::clearLog();
			Client client;
			// The file is rewritten only once the store has taken the key, so
			// the warning comes after the store's write, however slow it is.
			EXPECT_TRUE(waitUntil([] { return notWrittenWarnings() == 1; }, 10000));
			EXPECT_EQ(storedKey(), secret);
			EXPECT_EQ(readFile(folder() / "link.json"), legacy);
			EXPECT_EQ(client.settings().key, secret);
			EXPECT_EQ(client.settings().host, "legacy.local");
		}
		// The key stays in the clear where it was found; not this test's to check.
		fs::remove_all(folder());
	}
}

// Against a store that refuses every write (a locked keyring whose prompt
// cannot show, or no store at all): the dock says at once that the key was
// not saved, one warning line says it in the log, and the key still serves
// until OBS closes. Every Save tries the store again.
using RefusingStore = Settings;

TEST_F(RefusingStore, AKeyTheStoreDidNotTakeIsSaidAtOnceAndKeptForThisRun)
{
	UnkeptSave unkept;
	ASSERT_NO_FATAL_FAILURE(unkept.open("Dock.KeyNotSaved"));
	const auto warnings = [] {
		int n = 0;
		for (const auto &line : qel::test::logLines()) {
			n += line.level == LOG_WARNING && line.text.find("credential store") != std::string::npos;
		}
		return n;
	};
	qel::test::clearLog();

	for (int save = 1; save <= 2; ++save) {
		SCOPED_TRACE(save);
		ASSERT_TRUE(saveInDialog(*unkept.dock, [&](QDialog &dialog) {
			dialog.findChild<QLineEdit *>("hostEdit")->setText(QStringLiteral("127.0.0.1"));
			dialog.findChild<QSpinBox *>("portSpin")->setValue(unkept.sim.port());
			paste(dialog, "keyEdit", QString::fromStdString(secret));
		}));
		ASSERT_TRUE(waitUntil([&] { return unkept.status->text().endsWith(unkept.notSaved); }, 10000))
			<< unkept.status->text().toStdString();
		EXPECT_TRUE(unkept.client->keyNotStored());
		EXPECT_EQ(warnings(), save);
		// Still in use: the dock is connected with it.
		ASSERT_NO_FATAL_FAILURE(unkept.expectServing());
	}
	// The file names no address for the key, so a next start cannot take a
	// key from the store for this one.
	OBSDataAutoRelease data = readLink();
	ASSERT_TRUE(data);
	EXPECT_STREQ(obs_data_get_string(data, "host"), "127.0.0.1");
	EXPECT_STREQ(obs_data_get_string(data, "keyHost"), "");
	{
		Client restarted;
		storedKey();
		EXPECT_EQ(restarted.settings().key, "");
	}
}

// Run against a Secret Service that takes every call and never answers.
using SilentStore = Settings;

TEST_F(SilentStore, TheClientNeitherWaitsNorGuesses)
{
	qel::sim::Simulator sim;
	ASSERT_TRUE(listenWith(sim, secret));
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
	ASSERT_TRUE(listenWith(sim, secret));
	Client *client = Client::instance();
	ASSERT_NE(client, nullptr);

	auto dock = std::make_unique<qel::Dock>();
	ASSERT_TRUE(saveInDialog(*dock, [&](QDialog &dialog) {
		dialog.findChild<QLineEdit *>("hostEdit")->setText(QStringLiteral("127.0.0.1"));
		dialog.findChild<QSpinBox *>("portSpin")->setValue(sim.port());
		dialog.findChild<QLineEdit *>("keyEdit")->setText(QString::fromStdString(secret));
	}));
	// The store still holds the key's write; the dock goes now.
	dock.reset();
	ASSERT_TRUE(waitUntil([&] { return client->snapshot()->connected; }, 3000));
	EXPECT_EQ(client->settings().key, secret);
	client->applySettings({});
}

qel::test::HarnessOptions qel::test::harnessOptions()
{
	privateMounts = enterPrivateMounts();
	char pattern[] = "/tmp/qel-settings-XXXXXX";
	configRoot = mkdtemp(pattern);
	qel::test::HarnessOptions options;
	options.moduleConfigPath = configRoot.string();
	options.afterShutdown = [] {
		fs::remove_all(configRoot);
	};
	return options;
}
