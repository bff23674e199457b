// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "link/link-settings.hpp"
#include "wire/service-request.hpp"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace qel {

// Commands wait here, in the order they were given, and go on the wire one at
// a time, so the service applies them in that order however it serves its
// connections: the next goes only once the one before was answered or its
// connection closed, by the service or after holdMs; one without an answer by
// the deadline is told as such, since the service may yet apply it. The state
// poll has a connection of its own beside them. A command is given for now:
// one that could not be sent within expiryMs of being given is dropped, and
// so is every command given under settings that have since changed. Each drop
// and each refusal is told in OBS's log, in as few lines as it takes.
class CommandQueue : public QObject {
	Q_OBJECT

public:
	static constexpr size_t maxWaiting = 64;
	static constexpr int64_t expiryMs = 3000;
	static constexpr int holdMs = 10000;

	// afterReply runs when a command's connection has ended, answered or not.
	CommandQueue(ServiceTransport &transport, std::function<void()> afterReply, QObject *parent = nullptr);

	// From any thread: takes a place for one command, or refuses it when
	// every place is taken. Refusals are logged at most once a second, with
	// how many there were.
	bool reserve(const QString &path);
	// Gives a reserved place back without a command.
	void release();
	// Queues a command on a place reserved for it, for the service that
	// settings name; givenAtMs (steadyNowMs) is when it was given.
	void push(const LinkSettings &settings, const QString &path, const QJsonObject &arguments, int64_t givenAtMs);

	// Hides these messages one after another: each hide is queued once the
	// one before it is on the wire, so a list longer than the queue is never
	// refused and other commands still find room. A newer list adds the
	// messages the running one does not hold yet.
	void hide(const LinkSettings &settings, const std::vector<std::string> &messageIds);

	// The settings changed: drops every command given under the old ones,
	// the waiting ones and the hides still to come, with one warning line,
	// and abandons the one on the wire.
	void dropAll();

signals:
	// A command that the service did not take: refused here, dropped before
	// it could go, or answered with a failure. Emitted on the queue's thread;
	// the log says the details.
	void failed(const QString &path);

private:
	struct Pending {
		LinkSettings settings;
		QString path;
		QByteArray body;
		int64_t givenAtMs = 0;
		bool hide = false;
	};
	bool reserveQuietly();
	void dispatch();
	void dropExpired();
	void feedHides();
	void endRefusalSecond();

	ServiceTransport &transport;
	std::function<void()> afterReply;
	std::deque<Pending> waiting;
	QPointer<ServiceCall> onWire;
	// Places taken: the waiting commands and those on their way here from other threads.
	std::atomic<size_t> taken{0};

	LinkSettings hideSettings;
	std::deque<std::string> hidesToCome;
	bool hideWaiting = false;

	std::mutex refusalLock; // guards what follows
	bool refusalSecond = false;
	int refusedInSecond = 0;
};

// The body of a command: "{}", or its arguments under "args".
QByteArray commandBody(const QJsonObject &arguments);

} // namespace qel
