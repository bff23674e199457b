// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "common/phase-colours.hpp"

#include <QByteArray>

#include <cstdint>
#include <string>
#include <string_view>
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
	// "live"."durationMs": the live segment's length as the service plans it;
	// 0 where the service does not say.
	int64_t durationMs = 0;
	// The largest remaining time the client has seen for the live segment,
	// set by the client before it publishes (see SegmentLength).
	int64_t longestRemainingMs = 0;
	std::string overUnder;
	std::vector<Segment> segments;
	std::vector<Message> messages;
	// The service this picture is of: the address its request went to, or
	// the one the settings name while there is none. Empty while no usable
	// host is set.
	std::string host;
	int port = 7700;

	// The clock arithmetic every view shares.
	bool isRunning() const;
	// Held by the operator, as opposed to running or never started.
	bool isPaused() const;
	int64_t remainingAt(int64_t nowMs) const;
	ClockPhase phaseOf(int64_t ms) const;
	// The live segment's length: durationMs when the service sends a positive
	// one, else the longest remaining time seen for it.
	int64_t lengthMs() const;
	std::string liveTitle() const;
	std::string nextTitle() const;
	// The segments behind liveTitle and nextTitle, for reading without a copy;
	// null where those give the empty text.
	const Segment *liveSegment() const;
	const Segment *nextSegment() const;
};

// A state is read up to this many segments and messages, the first ones in
// the document; what follows is ignored.
inline constexpr qsizetype maxSegments = 1000;
inline constexpr qsizetype maxMessages = 100;

// Fills snapshot from the body of a successful state reply; false when the
// body is no QEL state at all (not a JSON object: a router's login page, an
// empty answer, a list, JSON cut short), which leaves snapshot unconnected
// and otherwise as it was. Within a state, whatever does not fit falls back to
// the defaults, member by member. Every text goes through serviceText, which
// masks key (the key the state was asked with) wherever the service repeats it.
bool parseState(const QByteArray &body, Snapshot &snapshot, std::string_view key);

// What the operator is told of an answer that is no QEL state, in the
// module's language: the dock, the sources, obs-websocket and the setup
// dialog's check all say this.
std::string notQelText();

// Milliseconds of a monotonic clock; only differences have meaning.
int64_t steadyNowMs();

} // namespace qel
