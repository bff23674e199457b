// SPDX-License-Identifier: GPL-2.0-or-later
#include "dock/link-check.hpp"

#include "client/snapshot.hpp"
#include "clock/clock.hpp"
#include "common/module-text.hpp"
#include "link/link-parser.hpp"

namespace qel {

namespace {

// "%1" and "%2" of a locale text, in one pass: a title that itself holds
// "%2" stays as it is, and a translation without them costs no warning.
QString fillIn(const QString &pattern, const QString &first, const QString &second)
{
	QString out;
	for (qsizetype i = 0; i < pattern.size(); ++i) {
		if (pattern[i] == u'%' && i + 1 < pattern.size() &&
		    (pattern[i + 1] == u'1' || pattern[i + 1] == u'2')) {
			out += pattern[i + 1] == u'1' ? first : second;
			++i;
		} else {
			out += pattern[i];
		}
	}
	return out;
}

} // namespace

LinkCheck::LinkCheck(const LinkSettings &stored, ServiceTransport &transport, QObject *parent)
	: QObject(parent),
	  transport(transport),
	  stored(stored)
{
}

void LinkCheck::stop()
{
	if (call) {
		call->cancel();
	}
}

void LinkCheck::start(const LinkSettings &settings, bool keyGivenHere)
{
	stop();
	if (settings.host.empty()) {
		emit reported(QString());
		return;
	}
	// Half-typed ("127.0.0.") or not a host at all: nothing goes anywhere.
	if (!isServiceHost(settings.host)) {
		emit reported(QString::fromUtf8(moduleText("Setup.HostInvalid")));
		return;
	}
	// The dialog empties the key field once the address leaves the saved
	// key's: the line says why it is empty.
	if (!sameAddress(settings, stored) && !stored.key.empty() && (settings.key.empty() || !keyGivenHere)) {
		emit reported(QString::fromUtf8(moduleText("Setup.KeyNeeded")));
		return;
	}
	if (settings.key.empty()) {
		emit reported(QString());
		return;
	}
	if (!keyGivenHere && !sameAddress(settings, stored)) {
		emit reported(QString::fromUtf8(moduleText("Setup.KeyNeeded")));
		return;
	}
	emit reported(QString::fromUtf8(moduleText("Setup.Checking")));
	call = new ServiceCall(
		transport, buildServiceRequest(settings, QStringLiteral("/api/state")),
		[this, settings](const ServiceResult &result) {
			emit reported(describeCheck(result, settings, steadyNowMs()));
		},
		this);
}

QString describeCheck(const ServiceResult &result, const LinkSettings &settings, int64_t nowMs)
{
	if (!result.succeeded()) {
		return QString::fromStdString(describeFailure(result, settings));
	}
	// A router's login page or an empty 204 is an answer, but not QEL's: the
	// same decision and words as the client's.
	Snapshot snapshot;
	snapshot.receivedAtMs = nowMs;
	if (!parseState(result.body, snapshot, settings.key)) {
		return QString::fromStdString(notQelText());
	}
	const std::string title = snapshot.liveTitle();
	const QString live = title.empty() ? QString::fromUtf8(moduleText("Setup.NoSegmentLive"))
					   : QString::fromStdString(title);
	const QString clock = snapshot.hasLive ? QString::fromStdString(formatClock(snapshot.remainingAt(nowMs)))
					       : QStringLiteral("--:--");
	return fillIn(QString::fromUtf8(moduleText("Setup.Works")), live, clock);
}

} // namespace qel
