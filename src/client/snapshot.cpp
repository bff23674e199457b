// SPDX-License-Identifier: GPL-2.0-or-later
#include "client/snapshot.hpp"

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

void parseState(const QByteArray &body, Snapshot &snapshot, std::string_view key)
{
	const QJsonObject root = QJsonDocument::fromJson(body).object();
	const ServiceTextRule rule(key);

	snapshot.connected = true;

	const QJsonValue live = root.value(QLatin1String("live"));
	if (live.isObject()) {
		const QJsonObject liveObject = live.toObject();
		snapshot.hasLive = true;
		snapshot.status = asText(liveObject.value(QLatin1String("status")), rule);
		snapshot.remainingMs = asNumber(liveObject.value(QLatin1String("remainingMs")));
		snapshot.warningAtMs = asNumber(liveObject.value(QLatin1String("warningAtMs")));
		snapshot.criticalAtMs = asNumber(liveObject.value(QLatin1String("criticalAtMs")));
	}

	const QJsonObject schedule = root.value(QLatin1String("schedule")).toObject();
	snapshot.overUnder = asText(schedule.value(QLatin1String("overUnder")), rule);

	const QJsonArray segments = root.value(QLatin1String("segments")).toArray();
	const qsizetype segmentCount = std::min(segments.size(), maxSegments);
	snapshot.segments.reserve(static_cast<size_t>(segmentCount));
	for (qsizetype i = 0; i < segmentCount; ++i) {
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
}

int64_t steadyNowMs()
{
	using namespace std::chrono;
	return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace qel
