// SPDX-License-Identifier: GPL-2.0-or-later
#include "wire/service-request.hpp"

#include "link/link-parser.hpp"
#include "wire/service-text.hpp"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QPointer>

#include <curl/curl.h>

#include <algorithm>
#include <mutex>

namespace qel {

const char *const tooLargeText = "QEL's answer is too large.";

namespace {

bool isRedirect(int status)
{
	return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

QByteArray ServiceRequest::rawHeader(const QByteArray &name) const
{
	for (const auto &[key, value] : headers) {
		if (key.compare(name, Qt::CaseInsensitive) == 0) {
			return value;
		}
	}
	return {};
}

bool ServiceRequest::hasRawHeader(const QByteArray &name) const
{
	for (const auto &header : headers) {
		if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
			return true;
		}
	}
	return false;
}

void ServiceRequest::setRawHeader(const QByteArray &name, const QByteArray &value)
{
	for (auto &header : headers) {
		if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
			header.second = value;
			return;
		}
	}
	headers.append({name, value});
}

ServiceRequest buildServiceRequest(const LinkSettings &settings, const QString &path)
{
	// Whatever is not a host (a link, a prefix, userinfo) gets no address and
	// no key: such a request fails without leaving the machine.
	const bool validHost = isServiceHost(settings.host);
	ServiceRequest request;
	request.url.setScheme(QStringLiteral("http"));
	if (validHost) {
		request.url.setHost(QString::fromStdString(settings.host), QUrl::DecodedMode);
	}
	request.url.setPort(settings.port);
	request.url.setPath(path, QUrl::DecodedMode);
	if (validHost && isHeaderSafe(settings.key)) {
		request.setRawHeader("Authorization", QByteArray("Bearer ") + QByteArray::fromStdString(settings.key));
	}
	request.setRawHeader("x-qel-client", QByteArrayLiteral(QEL_MODULE_ID "/" QEL_VERSION));
	return request;
}

namespace {

// The module's own text for a failure; the host and port are the operator's.
std::string fixedFailureText(const ServiceResult &result, int status, const LinkSettings &settings)
{
	if (result.ending == ServiceResult::Ending::TooLarge) {
		return tooLargeText;
	}
	if (status == 403) {
		return "That key may not run the clock. Use a Second operator link.";
	}
	if (status == 401) {
		return "The key was not accepted. Paste a Second operator link from QEL's People and links.";
	}
	if (status > 0) {
		return "QEL answered " + std::to_string(status) + ".";
	}
	return "Cannot reach QEL at " + serviceAddress(settings) + ".";
}

} // namespace

std::string describeFailure(const ServiceResult &result, const LinkSettings &settings)
{
	const int status = result.ending == ServiceResult::Ending::Answered ? result.status : 0;
	// A refusal may say why in its own words; only words that are left once
	// the text rule has run count, else the module's own text says it.
	if (status == 403) {
		const QJsonValue error = QJsonDocument::fromJson(result.body).object().value(QLatin1String("error"));
		if (error.isString()) {
			std::string own = serviceText(error.toString().toStdString(), failureTextLimit, settings.key);
			if (!isBlank(own)) {
				return own;
			}
		}
	}
	return serviceText(fixedFailureText(result, status, settings), failureTextLimit, settings.key);
}

void applyServiceRules(CURL *easy)
{
	// Plain HTTP/1.1 to the service and nothing else, by redirect neither.
	curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http");
	curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http");
	curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
	curl_easy_setopt(easy, CURLOPT_HTTP09_ALLOWED, 0L);
	// The service is on the show's own network: a proxy from the environment
	// would only see the key.
	curl_easy_setopt(easy, CURLOPT_PROXY, "");
	curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
	// Asks for the answer as it is; one packed all the same is unpacked, and
	// the body's cap counts what it unpacks to.
	curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "identity");
	// Redirects are the rules' to follow (followedRedirect), never curl's.
	curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
	curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
#if LIBCURL_VERSION_NUM >= 0x075700
	// An abandoned transfer leaves a name look-up to finish on its own
	// rather than waiting for it.
	curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
#endif
}

std::optional<QUrl> followedRedirect(const QUrl &from, int status, const char *location)
{
	if (!isRedirect(status) || !location || !*location) {
		return std::nullopt;
	}
	const QUrl to(QString::fromUtf8(location), QUrl::StrictMode);
	// Credentials in a redirect would be sent as a login of their own.
	if (!to.isValid() || to.scheme() != from.scheme() || to.host() != from.host() || to.port(80) != from.port(80) ||
	    !to.userInfo().isEmpty()) {
		return std::nullopt;
	}
	return to;
}

bool redirectDropsBody(int status, bool post)
{
	return status == 303 || (post && (status == 301 || status == 302));
}

struct ServiceCall::Link {
	std::mutex lock;
	ServiceCall *call = nullptr;
	bool onWire = true;
};

ServiceCall::ServiceCall(ServiceTransport &network, ServiceRequest request, Done done, QObject *parent)
	: ServiceCall(network, std::move(request), std::move(done), requestDeadlineMs, nullptr, parent)
{
}

ServiceCall::ServiceCall(ServiceTransport &network, ServiceRequest request, Done done, int holdMs, Closed closed,
			 QObject *parent)
	: QObject(parent),
	  transport(network.core()),
	  link(std::make_shared<Link>()),
	  done(std::move(done)),
	  closed(std::move(closed)),
	  held(bool(this->closed))
{
	link->call = this;
	const int transferMs = held ? std::max(holdMs, requestDeadlineMs) : requestDeadlineMs;
	const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(transferMs);
	transferId = network.start(std::move(request), until, [link = link](ServiceResult &&result) {
		// Under the lock the call cannot go away; once it has, the queued
		// call is dropped with it.
		std::lock_guard<std::mutex> guard(link->lock);
		// The transfer has ended: nothing is left to cancel on the wire.
		link->onWire = false;
		if (ServiceCall *call = link->call) {
			QMetaObject::invokeMethod(
				call, [call, result = std::move(result)] { call->finish(result); },
				Qt::QueuedConnection);
		}
	});
	// The transport keeps the same time limits; these hold even while the
	// transport's thread is slow to report.
	deadline.setSingleShot(true);
	connect(&deadline, &QTimer::timeout, this, &ServiceCall::pastDeadline);
	deadline.start(requestDeadlineMs);
	if (held) {
		hold.setSingleShot(true);
		connect(&hold, &QTimer::timeout, this, &ServiceCall::holdOver);
		hold.start(transferMs);
	}
}

ServiceCall::~ServiceCall()
{
	abandon();
}

void ServiceCall::abandon()
{
	{
		std::lock_guard<std::mutex> guard(link->lock);
		if (!link->call) {
			return;
		}
		link->call = nullptr;
		// A transfer that has ended needs no word to the transport's thread,
		// which would only wake it.
		if (!link->onWire) {
			return;
		}
	}
	ServiceTransport::cancel(transport, transferId);
}

void ServiceCall::cancel()
{
	done = nullptr;
	closed = nullptr;
	cancelled = true;
	ended = true;
	deadline.stop();
	hold.stop();
	abandon();
	deleteLater();
}

void ServiceCall::finish(const ServiceResult &result)
{
	if (ended) {
		return;
	}
	ended = true;
	deadline.stop();
	hold.stop();
	abandon();
	deleteLater();
	// The callbacks may cancel or even delete this call: nothing of it is
	// touched after them but through the guard.
	Done reported = std::move(done);
	done = nullptr;
	Closed finished = std::move(closed);
	closed = nullptr;
	const QPointer<ServiceCall> self(this);
	if (reported) {
		reported(result);
	}
	if (finished && self && !cancelled) {
		finished();
	}
}

void ServiceCall::pastDeadline()
{
	if (!held) {
		finish(ServiceResult{});
		return;
	}
	if (!done) {
		return;
	}
	Done reported = std::move(done);
	done = nullptr;
	ServiceResult open;
	open.stillOpen = true;
	reported(open);
}

void ServiceCall::holdOver()
{
	ServiceResult open;
	open.stillOpen = true;
	finish(open);
}

} // namespace qel
