#pragma once

#include "client/link-settings.hpp"
#include "client/service-request.hpp"

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>

namespace qel {

// Tries settings the way the client would use them, without touching the
// client: one state request under the same rules (headers, deadline, size
// cap, redirects), on a transport of its own. A newer check ends the
// older one, and so does deleting the check.
class LinkCheck : public QObject {
	Q_OBJECT

public:
	explicit LinkCheck(QObject *parent = nullptr);

	// With host and key, reports "Checking…" and then the outcome; without
	// either, ends any check and reports the empty text.
	void start(const LinkSettings &settings);
	void stop();

signals:
	void reported(const QString &text);

private:
	ServiceTransport transport;
	QPointer<ServiceCall> call;
};

// What a finished check tells the operator: the dock's own failure text, or
// that the link works, with what is live and the clock at nowMs.
QString describeCheck(const ServiceResult &result, const LinkSettings &settings, int64_t nowMs);

} // namespace qel
