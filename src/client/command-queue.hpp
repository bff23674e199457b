#pragma once

#include "client/link-settings.hpp"

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>

class QNetworkAccessManager;

namespace qel {

// Commands wait here, in the order they were given, and go on the wire a few
// at a time. Each one's deadline starts when it is sent, never while it waits
// here; and since at most maxInFlight are out at once, the state poll always
// finds a free connection beside them.
class CommandQueue : public QObject {
	Q_OBJECT

public:
	static constexpr int maxInFlight = 4;
	static constexpr size_t maxWaiting = 64;

	// afterReply runs when a command's reply has been handled, failed or not.
	CommandQueue(QNetworkAccessManager &network, std::function<void()> afterReply, QObject *parent = nullptr);

	// Queues a command for the service that settings name; false, with one
	// warning line, when the queue is full.
	bool push(const LinkSettings &settings, const QString &path, const QJsonObject &arguments);

private:
	struct Pending {
		LinkSettings settings;
		QString path;
		QByteArray body;
	};
	void dispatch();

	QNetworkAccessManager &network;
	std::function<void()> afterReply;
	std::deque<Pending> waiting;
	int inFlight = 0;
};

// The body of a command: "{}", or its arguments under "args".
QByteArray commandBody(const QJsonObject &arguments);

} // namespace qel
