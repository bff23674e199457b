// SPDX-License-Identifier: GPL-2.0-or-later
#include "websocket/vendor-requests.hpp"

#include "link/settings-store.hpp"
#include "wire/service-text.hpp"

#include <cmath>

namespace qel {

// Maps request names to their kinds and turns a request into a plan: either an error text, or the
// commands to post or the messages to hide. planCommand is the entry; planFor picks the planner
// for the kind, and the planners check the fields before they build anything. Sending is left to
// whoever takes the plan. The table's size is fixed: a further entry does not compile until the 12
// is raised, and one fewer leaves an entry with a null name.
const VendorRequestType vendorRequestTypes[12] = {
	{"GetState", VendorRequest::GetState},
	{"Toggle", VendorRequest::Toggle},
	{"Start", VendorRequest::Start},
	{"Pause", VendorRequest::Pause},
	{"Next", VendorRequest::Next},
	{"Previous", VendorRequest::Previous},
	{"Flash", VendorRequest::Flash},
	{"AdjustTime", VendorRequest::AdjustTime},
	{"SendMessage", VendorRequest::SendMessage},
	{"ClearMessages", VendorRequest::ClearMessages},
	{"GetAutomation", VendorRequest::GetAutomation},
	{"SetAutomation", VendorRequest::SetAutomation},
};

const char *const shuttingDownText = "QEL for OBS is shutting down.";
const char *const queueFullText = "Too many commands are waiting for QEL; this one was not sent.";

namespace {

CommandPlan refuse(std::string error)
{
	CommandPlan plan;
	plan.error = std::move(error);
	return plan;
}

CommandPlan post(const char *path, QJsonObject arguments = {})
{
	CommandPlan plan;
	plan.queued = true;
	plan.commands.push_back({QString::fromLatin1(path), std::move(arguments)});
	return plan;
}

// The pointer leads into data and is valid as long as the map is. Null lets callers tell a missing
// field from one of the wrong type.
const RequestField *field(const RequestData &data, const char *name)
{
	const auto it = data.find(name);
	return it == data.end() ? nullptr : &it->second;
}

CommandPlan planAdjust(const RequestData &data)
{
	const RequestField *delta = field(data, "deltaMs");
	if (!delta) {
		return refuse("deltaMs is missing: give the change in milliseconds, such as 60000 or -60000.");
	}
	// JSON does not tell 60000 from 60000.0, so a real without a fraction
	// counts as whole too.
	const bool isReal = delta->type == RequestField::Type::Real;
	// isfinite is needed because infinity equals its own trunc. 60000.0 passes and 60000.5 is
	// refused.
	if (!(delta->type == RequestField::Type::Integer ||
	      (isReal && std::isfinite(delta->real) && std::trunc(delta->real) == delta->real))) {
		return refuse("deltaMs must be a whole number of milliseconds.");
	}
	// The integer is compared with both ends instead of through its absolute value, since the
	// lowest int64_t has no positive counterpart.
	const bool inRange = isReal ? std::fabs(delta->real) <= double(maxAdjustMs)
				    : delta->integer >= -maxAdjustMs && delta->integer <= maxAdjustMs;
	// 1e300 has no fraction and gets this far. Casting it to int64_t would be undefined, so 0
	// takes its place and the range check below refuses it.
	const int64_t ms = isReal ? static_cast<int64_t>(inRange ? delta->real : 0) : delta->integer;
	if (!inRange || ms == 0) {
		return refuse("deltaMs must be between 1 and 86400000 (24 hours) either way, and not 0.");
	}
	return post("/api/timer/adjust", QJsonObject{{QStringLiteral("deltaMs"), qint64(ms)}});
}

CommandPlan planMessage(const RequestData &data)
{
	const RequestField *text = field(data, "text");
	if (!text) {
		return refuse("text is missing: give the message to show.");
	}
	if (text->type != RequestField::Type::Text) {
		return refuse("text must be a string.");
	}
	// Blankness and length are judged on the cleaned text, which is also what gets sent.
	const QString message = operatorText(QString::fromStdString(text->text));
	if (message.isEmpty()) {
		return refuse("text is blank: give the message to show.");
	}
	// Counted in code points, so an emoji of two UTF-16 units is one character.
	if (message.toUcs4().size() > maxMessageCharacters) {
		return refuse("text is longer than 500 characters.");
	}
	return post("/api/message", QJsonObject{{QStringLiteral("text"), message}});
}

// Every message shown now, in list order, as the dock's Hide messages does.
CommandPlan planClear(const Snapshot &snapshot)
{
	// The plan lists ids to hide and no commands. With no messages shown it is still queued, with
	// a count of 0.
	CommandPlan plan;
	plan.queued = true;
	plan.count = static_cast<int64_t>(snapshot.messages.size());
	for (const Message &message : snapshot.messages) {
		plan.hides.push_back(message.id);
	}
	return plan;
}

CommandPlan planFor(VendorRequest request, const RequestData &data, const Snapshot &snapshot)
{
	switch (request) {
	case VendorRequest::Toggle:
		return post("/api/timer/toggle");
	case VendorRequest::Start:
		return post("/api/timer/start");
	case VendorRequest::Pause:
		return post("/api/timer/pause");
	case VendorRequest::Next:
		return post("/api/next");
	case VendorRequest::Previous:
		return post("/api/prev");
	case VendorRequest::Flash:
		return post("/api/flash");
	case VendorRequest::AdjustTime:
		return planAdjust(data);
	case VendorRequest::SendMessage:
		return planMessage(data);
	case VendorRequest::ClearMessages:
		return planClear(snapshot);
	// These kinds are named instead of covered by a default, so that a compiler can warn when a
	// new kind is not handled here.
	case VendorRequest::GetState:
	case VendorRequest::GetAutomation:
	case VendorRequest::SetAutomation:
		break;
	}
	return refuse("This request posts no command.");
}

} // namespace

CommandPlan planCommand(VendorRequest request, const RequestData &data, const Snapshot &snapshot, bool setUp)
{
	// The request is checked before the set-up, so a bad field gets its own error even while QEL
	// is not set up; notSetUpText replaces just a plan that would have been queued.
	CommandPlan plan = planFor(request, data, snapshot);
	if (plan.queued && !setUp) {
		return refuse(notSetUpText);
	}
	return plan;
}

void refuseAsFull(CommandPlan &plan)
{
	// Replaces the whole plan, so its commands, hides and count go too and writePlan reports the
	// error without a count.
	plan = refuse(queueFullText);
}

} // namespace qel
