// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

// The rules every request to the show-clock service obeys, whoever sends it
// (the state poll, a command, a check of a link): its headers, a deadline
// counted from the moment it is sent, caps on the answer's head and body
// (unpacked, if the service packs it), plain HTTP straight to the address the
// operator set, never through a proxy, and no redirect away from it.

#include "link/link-settings.hpp"
#include "wire/service-transport.hpp"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// libcurl's easy handle, declared as curl.h declares it.
typedef void CURL;

namespace qel {

inline constexpr int requestDeadlineMs = 2000;
inline constexpr qint64 stateReplyLimit = 1024 * 1024;
inline constexpr qint64 commandReplyLimit = 64 * 1024;
// Every head of one answer together, interim ones (1xx) included: far more
// than any service sends, far less than a flood.
inline constexpr qint64 headerLimit = 64 * 1024;
// Same-origin redirects only, and few of them: a loop ends long before the deadline.
inline constexpr int maxRedirects = 3;

extern const char *const tooLargeText;

// One request for the service, as its caller gives it and the transport
// carries it: where it goes, its headers, its method and body, and the cap
// on its answer's body.
struct ServiceRequest {
	enum class Method { Get, Post };

	QUrl url;
	QList<QPair<QByteArray, QByteArray>> headers;
	Method method = Method::Get;
	QByteArray body; // sent with a POST only
	qint64 limit = stateReplyLimit;

	QByteArray rawHeader(const QByteArray &name) const; // empty when absent
	bool hasRawHeader(const QByteArray &name) const;
	void setRawHeader(const QByteArray &name, const QByteArray &value);
};

// A GET of path at the service that settings name, with the module's
// headers. A key that could not travel safely in a header is left out.
ServiceRequest buildServiceRequest(const LinkSettings &settings, const QString &path);

// How one request ended.
struct ServiceResult {
	enum class Ending {
		Answered, // a whole reply arrived (any status)
		NoAnswer, // refused, unreachable, past the deadline, a head past its cap, or a reply that broke off
		TooLarge, // the reply's body passed its size cap and was cut off
	};
	Ending ending = Ending::NoAnswer;
	int status = 0; // the HTTP status, 0 without one
	QByteArray body;
	// No answer by the deadline, with the request still open: the service
	// has it and may yet act on it.
	bool stillOpen = false;

	bool succeeded() const { return ending == Ending::Answered && status >= 200 && status < 300; }
};

// The operator's text for a result that did not succeed, under the text rule
// for service texts with the key of settings masked.
std::string describeFailure(const ServiceResult &result, const LinkSettings &settings);

// The options that hold for every transfer: plain HTTP/1.1 only (redirects
// included), never a proxy whatever the environment says, no packed answers
// asked for (one that comes packed all the same is unpacked and counted as
// unpacked), and a transfer that never waits for a name look-up at its end.
void applyServiceRules(CURL *easy);
// Where a redirect leads, when the rules let it be followed: a redirect status
// to the same scheme, host and port as from.
std::optional<QUrl> followedRedirect(const QUrl &from, int status, const char *location);
// Whether a redirect turns the request into a GET without a body, as browsers do.
bool redirectDropsBody(int status, bool post);

// One request on its way, as its caller on the user-interface thread holds it:
// done runs once, on this object's thread, when the request ends or by its
// deadline; never after cancel() or after the object is deleted, either of
// which abandons the request. The object deletes itself once the request has
// ended.
class ServiceCall : public QObject {
	Q_OBJECT

public:
	using Done = std::function<void(const ServiceResult &)>;
	using Closed = std::function<void()>;

	ServiceCall(ServiceTransport &transport, ServiceRequest request, Done done, QObject *parent = nullptr);
	// A request whose connection is held past the deadline: done still runs
	// by the deadline (stillOpen when nothing came), but the request goes on
	// until it is answered, the service closes it or holdMs pass since it was
	// sent; closed runs then, once, after done. A command held so may still
	// be applied: the next one waits for closed.
	ServiceCall(ServiceTransport &transport, ServiceRequest request, Done done, int holdMs, Closed closed,
		    QObject *parent = nullptr);
	~ServiceCall() override;

	// Ends the request now without a result or closed; safe inside done and
	// closed and more than once.
	void cancel();

private:
	struct Link;
	// The request ended (or is given up): reports, if not yet done, then closes.
	void finish(const ServiceResult &result);
	void pastDeadline();
	void holdOver();
	void abandon();

	std::weak_ptr<ServiceTransport::Core> transport;
	uint64_t transferId = 0;
	// Shared with the transport's thread, which hands the result over through it.
	std::shared_ptr<Link> link;
	QTimer deadline;
	QTimer hold;
	Done done;
	Closed closed;
	bool held = false;
	bool ended = false;
	bool cancelled = false;
};

} // namespace qel
