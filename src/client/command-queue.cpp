#include "client/command-queue.hpp"

#include "client/service-request.hpp"
#include "module/module-text.hpp"

#include <QJsonDocument>

namespace qel {

CommandQueue::CommandQueue(QNetworkAccessManager &network, std::function<void()> afterReply, QObject *parent)
	: QObject(parent),
	  network(network),
	  afterReply(std::move(afterReply))
{
}

bool CommandQueue::push(const LinkSettings &settings, const QString &path, const QJsonObject &arguments)
{
	if (waiting.size() >= maxWaiting) {
		logMessage(LOG_WARNING, "%s: dropped, %zu commands are already waiting", path.toUtf8().constData(),
			   waiting.size());
		return false;
	}
	// The command keeps the settings it was given with: it goes, and its
	// failure is told, for the service the operator meant at that moment.
	waiting.push_back({settings, path, commandBody(arguments)});
	dispatch();
	return true;
}

void CommandQueue::dispatch()
{
	while (inFlight < maxInFlight && !waiting.empty()) {
		Pending command = std::move(waiting.front());
		waiting.pop_front();
		QNetworkRequest request = buildServiceRequest(command.settings, command.path);
		request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
		++inFlight;
		new ServiceCall(
			network, request, ServiceCall::Method::Post, command.body, commandReplyLimit,
			[this, path = command.path, settings = command.settings](const ServiceResult &result) {
				--inFlight;
				if (!result.succeeded()) {
					logMessage(LOG_WARNING, "%s: %s", path.toUtf8().constData(),
						   describeFailure(result, settings).c_str());
				}
				dispatch();
				afterReply();
			},
			this);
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
