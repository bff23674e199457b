// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <functional>

namespace qel::test {

// Runs the event loop until done() holds or timeoutMs pass; returns done().
inline bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
	QElapsedTimer timer;
	timer.start();
	while (!done()) {
		if (timer.elapsed() > timeoutMs) {
			return false;
		}
		QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
		QThread::msleep(1);
	}
	return true;
}

// Runs the event loop for ms milliseconds.
inline void runFor(int ms)
{
	waitUntil([] { return false; }, ms);
}

} // namespace qel::test
