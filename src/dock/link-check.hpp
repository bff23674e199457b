// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "link/link-settings.hpp"
#include "wire/service-request.hpp"

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>

namespace qel {

// Tries settings the way the client would use them, without touching the
// client: one state request under the same rules (headers, deadline, size
// cap, redirects), on the client's transport: a check that waits for a name
// or an answer ends with the dialog without waiting for either. A newer check
// ends the older one, and so does deleting the check.
class LinkCheck : public QObject {
	Q_OBJECT

public:
	// stored: the settings in use, whose key belongs to their address alone;
	// transport: the client's, which outlives the check.
	LinkCheck(const LinkSettings &stored, ServiceTransport &transport, QObject *parent = nullptr);

	// With a complete host and a key, reports "Checking…" and then the
	// outcome. keyGivenHere: the key was typed or pasted for these settings,
	// so it may go to their address; the stored key goes only where it was
	// stored for. Whatever may not be sent is not: the report says why (a
	// host that is no host, a key needed for this address), or is empty
	// while host or key are missing.
	void start(const LinkSettings &settings, bool keyGivenHere);
	void stop();

signals:
	void reported(const QString &text);

private:
	ServiceTransport &transport;
	QPointer<ServiceCall> call;
	LinkSettings stored;
};

// What a finished check tells the operator: the dock's own failure text, that
// the address answers but not as QEL, or that the link works, with what is
// live and the clock at nowMs.
QString describeCheck(const ServiceResult &result, const LinkSettings &settings, int64_t nowMs);

} // namespace qel
