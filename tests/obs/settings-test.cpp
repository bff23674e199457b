// Connection settings: host and port in link.json through libobs's safe
// reader and writer, the key in the credential store. Runs once against a
// real Secret Service (QEL_KEYRING set) and once with no store at all.
#include "obs-harness.hpp"

#include "client/client.hpp"
#include "client/credential-store.hpp"
#include "module/module-text.hpp"
#include "simulator.hpp"
#include "wait.hpp"

#include <obs.hpp>

#include <gtest/gtest.h>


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
			ASSERT_TRUE(CredentialStore::writeKey(""));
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

	if (!haveStore()) {
		// The key must not be lost: the file stays as it was. (The folder
		// scan is skipped: the key stays in the clear where it was.)
		EXPECT_EQ(readFile(folder() / "link.json"), before);
		fs::remove_all(folder());
		return;
	}
	EXPECT_EQ(CredentialStore::readKey(), secret);
	OBSDataAutoRelease data = obs_data_create_from_json_file((folder() / "link.json").c_str());
	ASSERT_TRUE(data);
	EXPECT_STREQ(obs_data_get_string(data, "host"), "legacy.local");
	EXPECT_EQ(obs_data_get_int(data, "port"), 70000); // kept as stored
	EXPECT_FALSE(obs_data_has_user_value(data, "key"));

	// The next start finds the key in the store alone.
	Client next;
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
		EXPECT_EQ(CredentialStore::readKey(), secret);
		Client restarted;
		EXPECT_EQ(restarted.settings().key, secret);
		EXPECT_EQ(restarted.settings().port, sim.port());
	} else {
		// No store: the key lives in memory for this run only.
		EXPECT_EQ(CredentialStore::readKey(), std::nullopt);
		EXPECT_EQ(client.settings().key, secret);
		Client restarted;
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
		EXPECT_EQ(CredentialStore::readKey(), std::string());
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
