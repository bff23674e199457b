// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

// Driving a modal dialog from inside its own event loop.

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <functional>

namespace qel::test {

struct ModalOutcome {
	bool ran = false;           // act was handed the dialog
	bool closedByGuard = false; // it was still open when the guard came
};

// Clicks opener and, once a modal dialog is up, hands it to act (once). A
// guard closes whatever modal dialog is still open after guardMs, so a failed
// check inside act cannot leave the run waiting in the modal loop.
inline ModalOutcome withModalDialog(QAbstractButton &opener, const std::function<void(QDialog &)> &act,
				    int guardMs = 10000)
{
	ModalOutcome outcome;
	QTimer watcher;
	watcher.setInterval(10);
	QObject::connect(&watcher, &QTimer::timeout, [&] {
		auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
		if (!dialog || outcome.ran) {
			return;
		}
		outcome.ran = true;
		watcher.stop();
		act(*dialog);
	});
	QTimer guard;
	guard.setSingleShot(true);
	QObject::connect(&guard, &QTimer::timeout, [] {
		if (QWidget *open = QApplication::activeModalWidget()) {
			open->close();
		}
	});
	watcher.start();
	guard.start(guardMs);
	opener.click();
	outcome.closedByGuard = !guard.isActive();
	return outcome;
}

} // namespace qel::test
