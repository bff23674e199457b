#pragma once

#include <QByteArray>

#include <cstdint>
#include <string>
#include <vector>

namespace qel {

struct Segment {
	std::string id;
	std::string title;
	bool live = false;
};

struct Message {
	std::string id;
	std::string text;
};

// The module's whole picture of the service at one moment. Published
// snapshots are never changed again, so any thread may read one it holds.
struct Snapshot {
	bool connected = false;
	std::string error;
	bool hasLive = false;
	std::string status;
	int64_t remainingMs = 0;
	int64_t receivedAtMs = 0;
	int64_t warningAtMs = 0;
	int64_t criticalAtMs = 0;
	std::string overUnder;
	std::vector<Segment> segments;
	std::vector<Message> messages;
};

// Fills snapshot from the body of a successful state reply. Never fails:
// whatever does not fit falls back to the defaults, member by member.
void parseState(const QByteArray &body, Snapshot &snapshot);

// Milliseconds of a monotonic clock; only differences have meaning.
int64_t steadyNowMs();

} // namespace qel
