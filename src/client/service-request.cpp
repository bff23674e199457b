#include "client/service-request.hpp"

#include "client/link-parser.hpp"
#include "client/service-text.hpp"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>

namespace qel {

const char *const tooLargeText = "QEL's answer is too large.";

namespace {

// What Qt may hold for us between two reads, on top of what we keep.
constexpr qint64 readBufferBytes = 64 * 1024;
// Same-origin redirects only, and few of them: a loop ends long before the deadline.
constexpr int maxRedirects = 3;

// A key with control bytes must never reach a header: older Qt sends CR/LF on
// the wire as they stand, newer Qt drops the header silently.
bool isHeaderSafe(const std::string &value)
{
	for (const char c : value) {
		const auto byte = static_cast<unsigned char>(c);
		if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
			return false;
		}
	}
	return true;
}

} // namespace

QNetworkRequest buildServiceRequest(const LinkSettings &settings, const QString &path)
{
	// Whatever is not a host (a link, a prefix, userinfo) gets no address and
	// no key: such a request fails without leaving the machine.
	const bool validHost = isServiceHost(settings.host);
	QUrl url;
	url.setScheme(QStringLiteral("http"));
	if (validHost) {
		url.setHost(QString::fromStdString(settings.host), QUrl::DecodedMode);
	}
	url.setPort(settings.port);
	url.setPath(path, QUrl::DecodedMode);

	QNetworkRequest request(url);
	if (validHost && isHeaderSafe(settings.key)) {
		request.setRawHeader("Authorization", QByteArray("Bearer ") + QByteArray::fromStdString(settings.key));
	}
	request.setRawHeader("x-qel-client", QByteArrayLiteral(QEL_MODULE_ID "/" QEL_VERSION));
	request.setTransferTimeout(requestDeadlineMs);
	// Qt's default follows a redirect to any host and takes the key along.
	request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
	request.setMaximumRedirectsAllowed(maxRedirects);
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

ServiceCall::ServiceCall(QNetworkAccessManager &network, const QNetworkRequest &request, Method method,
			 const QByteArray &body, qint64 limit, Done done, QObject *parent)
	: QObject(parent),
	  limit(limit),
	  done(std::move(done))
{
	reply = method == Method::Post ? network.post(request, body) : network.get(request);
	reply->setReadBufferSize(readBufferBytes);
	connect(reply, &QNetworkReply::metaDataChanged, this, [this] {
		// A declared length past the cap need not be waited for.
		bool known = false;
		const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
		if (known && length > this->limit) {
			tooLarge = true;
			reply->abort();
		}
	});
	connect(reply, &QNetworkReply::readyRead, this, &ServiceCall::take);
	connect(reply, &QNetworkReply::finished, this, &ServiceCall::finish);

	// Qt's own time-out only notices a transfer that makes no progress; a
	// service that drips one byte a second would never meet it.
	deadline.setSingleShot(true);
	connect(&deadline, &QTimer::timeout, this, [this] {
		timedOut = true;
		reply->abort();
	});
	deadline.start(requestDeadlineMs);
}

ServiceCall::~ServiceCall()
{
	// Deleted with the request still out: abandon it without a word.
	if (reply) {
		reply->disconnect(this);
		reply->abort();
		reply->deleteLater();
	}
}

void ServiceCall::cancel()
{
	done = nullptr;
	deadline.stop();
	if (reply) {
		reply->disconnect(this);
		reply->abort();
		reply->deleteLater();
		reply = nullptr;
	}
	deleteLater();
}

// Drains the reply as it arrives, so nothing beyond the cap is ever held.
void ServiceCall::take()
{
	if (!reply || tooLarge || !reply->isOpen()) {
		return;
	}
	received += reply->read(limit + 1 - received.size());
	if (received.size() > limit) {
		tooLarge = true;
		reply->abort();
	}
}

void ServiceCall::finish()
{
	if (!reply) {
		return;
	}
	deadline.stop();
	take();

	using Ending = ServiceResult::Ending;
	const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
	Ending ending = Ending::Answered;
	if (tooLarge) {
		ending = Ending::TooLarge;
	} else if (timedOut || status <= 0) {
		ending = Ending::NoAnswer;
	} else if (reply->error() != QNetworkReply::NoError && status >= 200 && status < 300) {
		// Headers said yes, then the body broke off: no state arrived.
		ending = Ending::NoAnswer;
	}
	ServiceResult result{ending, status, std::move(received)};

	reply->disconnect(this);
	reply->deleteLater();
	reply = nullptr;
	deleteLater();
	if (Done finished = std::move(done)) {
		finished(result);
	}
}

} // namespace qel
