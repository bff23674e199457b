// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

// The vendor requests that post commands: what each one checks of its data,
// which commands it posts and what it answers. Plain values in and out; the
// obs-websocket side only converts.

#include "client/snapshot.hpp"

#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qel {

enum class VendorRequest {
	GetState,
	Toggle,
	Start,
	Pause,
	Next,
	Previous,
	Flash,
	AdjustTime,
	SendMessage,
	ClearMessages,
	GetAutomation,
	SetAutomation
};

struct VendorRequestType {
	const char *name; // the requestType a client sends
	VendorRequest request;
};

// Every request the vendor offers, GetState first.
extern const VendorRequestType vendorRequestTypes[12];

// One top-level field of a request's data, as obs-websocket hands it over.
// JSON null has no type of its own there: obs-websocket 5.7 turns it into an
// object, earlier versions dropped it.
struct RequestField {
	enum class Type { Boolean, Integer, Real, Text, Object, Array };
	Type type = Type::Object;
	int64_t integer = 0;
	double real = 0;
	std::string text;
};

using RequestData = std::map<std::string, RequestField>;

struct PlannedCommand {
	QString path;
	QJsonObject arguments;
};

// The answer to a command request, and what to queue for it (nothing unless
// queued): a command, or for ClearMessages the messages to hide.
struct CommandPlan {
	bool queued = false;
	std::string error;
	std::optional<int64_t> count; // ClearMessages: how many messages will be hidden
	std::vector<PlannedCommand> commands;
	std::vector<std::string> hides;
};

constexpr int64_t maxAdjustMs = 24 * 60 * 60 * 1000;
constexpr qsizetype maxMessageCharacters = 500;

// The answer while the plug-in is going down and can post nothing more.
extern const char *const shuttingDownText;
// The answer when the command queue has no room left.
extern const char *const queueFullText;

// Checks a command request's data first, then whether the plug-in is set up;
// bad input or no set-up plans no command at all. The snapshot is the current
// one (ClearMessages hides its messages). Not for GetState or the automation's
// requests, which post no command.
CommandPlan planCommand(VendorRequest request, const RequestData &data, const Snapshot &snapshot, bool setUp);

// The plan's answer once the queue refused its command: nothing was queued.
void refuseAsFull(CommandPlan &plan);

} // namespace qel
