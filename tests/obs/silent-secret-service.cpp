// SPDX-License-Identifier: GPL-2.0-or-later
// A Secret Service that never answers: it owns the service's bus name and
// takes every call without replying, the way a locked or prompting store keeps
// its callers waiting. Prints "ready" once the name is owned.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>

#include <cstdio>

namespace {

class Silent : public QDBusVirtualObject {
public:
	QString introspect(const QString &) const override { return {}; }
	bool handleMessage(const QDBusMessage &message, const QDBusConnection &) override
	{
		held.append(message); // kept, never answered
		return true;
	}

private:
	QList<QDBusMessage> held;
};

} // namespace

int main(int argc, char **argv)
{
	QCoreApplication app(argc, argv);
	Silent silent;
	QDBusConnection bus = QDBusConnection::sessionBus();
	if (!bus.registerVirtualObject(QStringLiteral("/"), &silent, QDBusConnection::SubPath) ||
	    !bus.registerService(QStringLiteral("org.freedesktop.secrets"))) {
		std::fprintf(stderr, "cannot own org.freedesktop.secrets\n");
		return 1;
	}
	std::printf("ready\n");
	std::fflush(stdout);
	return app.exec();
}
