// SPDX-License-Identifier: GPL-2.0-or-later
#include "client/command-queue.hpp"

#include "client/snapshot.hpp"
#include "common/module-text.hpp"

#include <QJsonDocument>
#include <QTimer>

#include <algorithm>

namespace qel {

namespace {

const char *plural(size_t n)
{
	return n == 1 ? "" : "s";
}

} // namespace

CommandQueue::CommandQueue(ServiceTransport &transport, std::function<void()> afterReply, QObject *parent)
	: QObject(parent),
	  transport(transport),
	  afterReply(std::move(afterReply))
{
}

// A failed exchange loads the current count into now and the limit is checked again, so racing
// threads cannot take more than maxWaiting places. With 63 taken and two callers, one moves the
// count to 64; the other then reads 64 and gets false.
bool CommandQueue::reserveQuietly()
{
	size_t now = taken.load();
	do {
		if (now >= maxWaiting) {
			return false;
		}
	} while (!taken.compare_exchange_weak(now, now + 1));
	return true;
}

bool CommandQueue::reserve(const QString &path)
{
	if (reserveQuietly()) {
		return true;
	}
	// A flood of refusals must not become a flood of log lines: the first
	// is told at once, the rest once a second as a count.
	std::lock_guard<std::mutex> guard(refusalLock);
	if (refusalSecond) {
		++refusedInSecond;
		return false;
	}
	refusalSecond = true;
	logMessage(LOG_WARNING, "%s: refused, %zu commands are already waiting", path.toUtf8().constData(), maxWaiting);
	// reserve may run on any thread, while the timer and the signal belong to the queue's own. The
	// call is queued even on that thread, so no slot of failed runs with refusalLock held.
	QMetaObject::invokeMethod(
		this,
		[this, path] {
			QTimer::singleShot(1000, this, &CommandQueue::endRefusalSecond);
			emit failed(path);
		},
		Qt::QueuedConnection);
	return false;
}

// Renews itself while refusals keep coming. One refusal logged at once and five more within the
// second give one further line saying 5; a second without a refusal clears refusalSecond, and only
// then is a new one logged by itself again.
void CommandQueue::endRefusalSecond()
{
	std::lock_guard<std::mutex> guard(refusalLock);
	if (refusedInSecond == 0) {
		refusalSecond = false;
		return;
	}
	logMessage(LOG_WARNING, "%d more command%s refused in the last second, %zu commands were already waiting",
		   refusedInSecond, plural(size_t(refusedInSecond)), maxWaiting);
	refusedInSecond = 0;
	QTimer::singleShot(1000, this, &CommandQueue::endRefusalSecond);
}

void CommandQueue::release()
{
	--taken;
}

void CommandQueue::push(const LinkSettings &settings, const QString &path, const QJsonObject &arguments,
			int64_t givenAtMs)
{
	// The command keeps the settings it was given with: it goes, and its
	// failure is told, for the service the operator meant at that moment.
	waiting.push_back({settings, path, commandBody(arguments), givenAtMs, false});
	// The place from reserve is given back when the command leaves waiting; a push without one
	// could wrap the unsigned count.
	dispatch();
}

void CommandQueue::hide(const LinkSettings &settings, const std::vector<std::string> &messageIds)
{
	if (hidesToCome.empty() && !hideWaiting) {
		hideSettings = settings;
	}
	for (const std::string &id : messageIds) {
		if (std::find(hidesToCome.begin(), hidesToCome.end(), id) == hidesToCome.end()) {
			hidesToCome.push_back(id);
		}
	}
	feedHides();
	dispatch();
}

void CommandQueue::feedHides()
{
	// At most one hide sits in waiting. When no place is free the ids stay in hidesToCome, and a
	// later dispatch tries again.
	if (hideWaiting || hidesToCome.empty() || !reserveQuietly()) {
		return;
	}
	const QJsonObject arguments{{QStringLiteral("messageId"), QString::fromStdString(hidesToCome.front())}};
	hidesToCome.pop_front();
	waiting.push_back(
		{hideSettings, QStringLiteral("/api/message/hide"), commandBody(arguments), steadyNowMs(), true});
	hideWaiting = true;
}

void CommandQueue::dropExpired()
{
	const int64_t now = steadyNowMs();
	// A command exactly 3000 ms old still goes; at 3001 ms it is dropped.
	const auto expired = [now](const Pending &command) {
		return now - command.givenAtMs > expiryMs;
	};
	const size_t before = waiting.size();
	QString lastExpired;
	for (const Pending &command : waiting) {
		// The flag must fall with the hide it stands for, or feedHides would queue no further one.
		hideWaiting = hideWaiting && !(command.hide && expired(command));
		if (expired(command)) {
			lastExpired = command.path;
		}
	}
	std::erase_if(waiting, expired);
	const size_t dropped = before - waiting.size();
	if (dropped > 0) {
		// Places reserved for commands still on their way from other threads stay counted.
		taken -= dropped;
		logMessage(LOG_WARNING, "%zu command%s dropped, not sent within %lld s of being given", dropped,
			   plural(dropped), static_cast<long long>(expiryMs / 1000));
		emit failed(lastExpired);
	}
}

void CommandQueue::dispatch()
{
	if (onWire) {
		return;
	}
	// Expired commands go first: that frees places, and perhaps the one hide slot, for feedHides
	// to use.
	dropExpired();
	feedHides();
	if (waiting.empty()) {
		return;
	}
	Pending command = std::move(waiting.front());
	waiting.pop_front();
	--taken;
	if (command.hide) {
		hideWaiting = false;
	}
	ServiceRequest request = buildServiceRequest(command.settings, command.path);
	request.setRawHeader("Content-Type", "application/json");
	request.method = ServiceRequest::Method::Post;
	request.body = command.body;
	request.limit = commandReplyLimit;
	onWire = new ServiceCall(
		transport, std::move(request),
		[this, path = command.path, settings = command.settings](const ServiceResult &result) {
			// The service has it and may yet act on it: it is no more "cannot
			// reach" than it is answered.
			if (result.stillOpen) {
				logMessage(LOG_WARNING, "%s: no answer within %d s; it may have been applied",
					   path.toUtf8().constData(), requestDeadlineMs / 1000);
			} else if (!result.succeeded()) {
				logMessage(LOG_WARNING, "%s: %s", path.toUtf8().constData(),
					   describeFailure(result, settings).c_str());
				emit failed(path);
			}
		},
		holdMs,
		[this] {
			// Cleared first, since dispatch returns at once while onWire is set. A waiting command
			// is thus started before afterReply runs.
			onWire = nullptr;
			dispatch();
			afterReply();
		},
		this);
	// The next hide waits behind this one, so none is a round trip late.
	feedHides();
}

void CommandQueue::dropAll()
{
	const size_t dropped = waiting.size() + hidesToCome.size();
	// Hides still to come hold no place. With 3 commands waiting and 5 hides to come, 8 are logged
	// as dropped but only 3 places are given back.
	taken -= waiting.size();
	waiting.clear();
	hidesToCome.clear();
	hideWaiting = false;
	if (onWire) {
		onWire->cancel();
		onWire = nullptr;
	}
	if (dropped > 0) {
		logMessage(LOG_WARNING, "%zu command%s dropped, given before the connection settings changed", dropped,
			   plural(dropped));
	}
}

QByteArray commandBody(const QJsonObject &arguments)
{
	QJsonObject body;
	if (!arguments.isEmpty()) {
		body.insert(QStringLiteral("args"), arguments);
	}
	return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

} // namespace qel
