#pragma once

// The rules every request to the show-clock service obeys, whoever sends it
// (the state poll, a command, a check of a link): its headers, a deadline
// counted from the moment it goes on the wire, a cap on the reply's size and
// no redirect away from the address the operator set.

#include "client/link-settings.hpp"

#include <QByteArray>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <string>

class QNetworkAccessManager;
class QNetworkReply;

namespace qel {

inline constexpr int requestDeadlineMs = 2000;
inline constexpr qint64 stateReplyLimit = 1024 * 1024;
inline constexpr qint64 commandReplyLimit = 64 * 1024;

extern const char *const tooLargeText;

// A request for path at the service that settings name, with the module's
// headers. A key that could not travel safely in a header is left out.
QNetworkRequest buildServiceRequest(const LinkSettings &settings, const QString &path);

// How one request ended.
struct ServiceResult {
	enum class Ending {
		Answered, // a whole reply arrived (any status)
		NoAnswer, // refused, unreachable, past the deadline, or a reply that broke off
		TooLarge, // the reply passed its size cap and was cut off
	};
	Ending ending = Ending::NoAnswer;
	int status = 0; // the HTTP status, 0 without one
	QByteArray body;

	bool succeeded() const { return ending == Ending::Answered && status >= 200 && status < 300; }
};

// The operator's text for a result that did not succeed, under the text rule
// for service texts with the key of settings masked.
std::string describeFailure(const ServiceResult &result, const LinkSettings &settings);

// One request under the rules. done runs once, on this object's thread, when
// the request ends; never after cancel() or after the object is deleted, either
// of which aborts the request. The object deletes itself after done.
class ServiceCall : public QObject {
	Q_OBJECT

public:
	using Done = std::function<void(const ServiceResult &)>;
	enum class Method { Get, Post };

	ServiceCall(QNetworkAccessManager &network, const QNetworkRequest &request, Method method,
		    const QByteArray &body, qint64 limit, Done done, QObject *parent = nullptr);
	~ServiceCall() override;

	// Ends the request now without a result; safe inside done and more than once.
	void cancel();

private:
	void take();
	void finish();

	// The network access owns the reply and deletes it when it goes first.
	QPointer<QNetworkReply> reply;
	QTimer deadline;
	QByteArray received;
	qint64 limit = 0;
	bool timedOut = false;
	bool tooLarge = false;
	Done done;
};

} // namespace qel
