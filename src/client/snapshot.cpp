// SPDX-License-Identifier: GPL-2.0-or-later
#include "client/snapshot.hpp"

#include "common/module-text.hpp"
#include "wire/service-text.hpp"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace qel {

namespace {

// Turns the body of a state reply into a Snapshot and answers the clock questions put to it.
// parseState reads the JSON member by member through asText, asNumber and asBool, so a value of
// the wrong type costs only its own field. It leaves receivedAtMs and longestRemainingMs to its
// caller, and remainingAt and lengthMs depend on them. remainingAt counts down from receivedAtMs,
// phaseOf grades such a time against the thresholds, and the title texts come from the segment
// lookups.
constexpr int64_t maxMs = std::numeric_limits<int64_t>::max();
constexpr int64_t minMs = std::numeric_limits<int64_t>::min();
// a - b, held at the ends of the 64-bit range instead of overflowing.
constexpr int64_t saturatingSub(int64_t a, int64_t b)
{
	// The limit is moved by b instead of computing a - b, which could itself overflow. With b = -1
	// and a = maxMs, a exceeds maxMs - 1, so the result holds at maxMs.
	if (b < 0 && a > maxMs + b) {
		return maxMs;
	}
	if (b > 0 && a < minMs + b) {
		return minMs;
	}
	return a - b;
}

std::string asText(const QJsonValue &value, const ServiceTextRule &rule)
{
	return value.isString() ? rule(value.toString().toStdString(), serviceTextLimit) : std::string();
}

// Truncates toward zero. Values beyond the 64-bit range saturate and NaN gives
// 0, since a plain conversion of those is undefined.
int64_t asNumber(const QJsonValue &value)
{
	if (!value.isDouble()) {
		return 0;
	}
	const double d = value.toDouble();
	constexpr double limit = 9223372036854775808.0; // 2^63
	if (std::isnan(d)) {
		return 0;
	}
	// 2^63 is one above the largest int64_t, so it must saturate too; -2^63 is a valid int64_t, so
	// the lower test is strict.
	if (d >= limit) {
		return std::numeric_limits<int64_t>::max();
	}
	if (d < -limit) {
		return std::numeric_limits<int64_t>::min();
	}
	return static_cast<int64_t>(d);
}

bool asBool(const QJsonValue &value)
{
	return value.isBool() && value.toBool();
}

} // namespace

bool parseState(const QByteArray &body, Snapshot &snapshot, std::string_view key)
{
	const QJsonDocument document = QJsonDocument::fromJson(body);
	if (!document.isObject()) {
		return false;
	}
	const QJsonObject root = document.object();
	const ServiceTextRule rule(key);

	// Even an empty object {} counts as connected. The lists below are appended to, so snapshot
	// should come in fresh.
	snapshot.connected = true;

	const QJsonValue live = root.value(QLatin1String("live"));
	if (live.isObject()) {
		const QJsonObject liveObject = live.toObject();
		snapshot.hasLive = true;
		snapshot.status = asText(liveObject.value(QLatin1String("status")), rule);
		snapshot.remainingMs = asNumber(liveObject.value(QLatin1String("remainingMs")));
		snapshot.warningAtMs = asNumber(liveObject.value(QLatin1String("warningAtMs")));
		snapshot.criticalAtMs = asNumber(liveObject.value(QLatin1String("criticalAtMs")));
		snapshot.durationMs = asNumber(liveObject.value(QLatin1String("durationMs")));
	}

	const QJsonObject schedule = root.value(QLatin1String("schedule")).toObject();
	snapshot.overUnder = asText(schedule.value(QLatin1String("overUnder")), rule);

	const QJsonArray segments = root.value(QLatin1String("segments")).toArray();
	// Capped before reserve, so the reply's length cannot set the size of the allocation.
	const qsizetype segmentCount = std::min(segments.size(), maxSegments);
	snapshot.segments.reserve(static_cast<size_t>(segmentCount));
	for (qsizetype i = 0; i < segmentCount; ++i) {
		// An element that is no object becomes a segment with empty texts and keeps its place,
		// since nextSegment goes by position.
		const QJsonObject segment = segments.at(i).toObject();
		snapshot.segments.push_back({asText(segment.value(QLatin1String("id")), rule),
					     asText(segment.value(QLatin1String("title")), rule),
					     asBool(segment.value(QLatin1String("live")))});
	}

	const QJsonArray messages = root.value(QLatin1String("messages")).toArray();
	const qsizetype messageCount = std::min(messages.size(), maxMessages);
	snapshot.messages.reserve(static_cast<size_t>(messageCount));
	for (qsizetype i = 0; i < messageCount; ++i) {
		const QJsonObject message = messages.at(i).toObject();
		snapshot.messages.push_back({asText(message.value(QLatin1String("id")), rule),
					     asText(message.value(QLatin1String("text")), rule)});
	}
	return true;
}

std::string notQelText()
{
	return moduleText("Setup.NotQel");
}

bool Snapshot::isRunning() const
{
	return status == "running";
}

bool Snapshot::isPaused() const
{
	return status == "paused";
}

int64_t Snapshot::remainingAt(int64_t nowMs) const
{
	if (!hasLive) {
		return 0;
	}
	// Only a running clock moves; under any other status the time stays as received.
	if (!isRunning()) {
		return remainingMs;
	}
	// Times the service never sends could overflow here; they saturate.
	const int64_t elapsed = std::max<int64_t>(saturatingSub(nowMs, receivedAtMs), 0);
	// 60000 received at 1000 and asked for at 3500 gives 57500. A nowMs before receivedAtMs counts
	// as no time passed, and overtime comes out negative.
	return saturatingSub(remainingMs, elapsed);
}

ClockPhase Snapshot::phaseOf(int64_t ms) const
{
	// The tests run from the most urgent phase down, and both thresholds are inclusive. With
	// critical at 10000 and warning at 60000, 10000 is Critical, 10001 is Warning and 60001 is
	// Normal.
	if (ms < 0) {
		return ClockPhase::Over;
	}
	if (ms <= criticalAtMs) {
		return ClockPhase::Critical;
	}
	if (ms <= warningAtMs) {
		return ClockPhase::Warning;
	}
	return ClockPhase::Normal;
}

int64_t Snapshot::lengthMs() const
{
	return durationMs > 0 ? durationMs : longestRemainingMs;
}

// The first segment marked live wins if several are. The pointer leads into segments, so it lasts
// only as long as that vector stays unchanged.
const Segment *Snapshot::liveSegment() const
{
	for (const Segment &segment : segments) {
		if (segment.live) {
			return &segment;
		}
	}
	return nullptr;
}

const Segment *Snapshot::nextSegment() const
{
	const Segment *live = liveSegment();
	if (!live) {
		return segments.empty() ? nullptr : &segments.front();
	}
	// The vector is contiguous, so live + 1 is the following segment or the end, which must be
	// ruled out before anyone reads through it.
	const Segment *next = live + 1;
	return next != segments.data() + segments.size() ? next : nullptr;
}

std::string Snapshot::liveTitle() const
{
	const Segment *live = liveSegment();
	return live ? live->title : std::string();
}

std::string Snapshot::nextTitle() const
{
	const Segment *next = nextSegment();
	return next ? next->title : std::string();
}

int64_t steadyNowMs()
{
	using namespace std::chrono;
	return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace qel
