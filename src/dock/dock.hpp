// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "dock/dock-colours.hpp"

#include <QList>
#include <QTimer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QToolButton;

namespace qel {

class DockRundownModel;
class MessageList;

// The operator's panel: status, clock, live and next segment, over/under, the
// transport controls, a message line and the way into the setup dialog. Every
// text is derived from the client's current Snapshot whenever it is drawn.
class Dock : public QWidget {
	Q_OBJECT

public:
	// OnFirstTurn builds the widgets on the event loop's first turn: the host
	// takes the dock at once during the module's load, and laying out and
	// styling the widgets in the host's theme waits until after it.
	enum class Build { Now, OnFirstTurn };

	explicit Dock(QWidget *parent = nullptr, Build when = Build::Now);
	~Dock() override;

	// How long the dock says that a command did not go through.
	static constexpr int failureShownMs = 5000;

protected:
	// A new theme, or the dock moved into another parent: its colours are
	// chosen again against what it is now drawn on.
	void changeEvent(QEvent *event) override;

private:
	void build();
	void applyTheme();
	void refresh();
	void refreshClock();
	void refreshFollow();
	void sendMessage();
	void clearMessages();
	void openSetup();
	void showSetupWanted(bool wanted);
	void showFailedCommand(const QString &path);
	void showRundown(bool shown);
	void refreshRundown(const Snapshot &snapshot);

	QLabel *statusLabel = nullptr;
	QLabel *clockLabel = nullptr;
	QLabel *pausedLabel = nullptr; // "Paused" while the live segment's clock is held
	QLabel *titleLabel = nullptr;
	QLabel *nextLabel = nullptr;
	QLabel *overUnderLabel = nullptr;
	QLabel *endsAtLabel = nullptr; // "Ends at 14:32" while the clock runs
	bool twelveHour = false;       // the system's way of telling the time
	MessageList *messageList = nullptr;
	QToolButton *rundownButton = nullptr;
	QListView *rundownView = nullptr;
	DockRundownModel *rundownModel = nullptr;
	int shownLive = -2; // the live row the view last brought into sight
	QPushButton *toggleButton = nullptr;
	QLineEdit *messageEdit = nullptr;
	// That a command did not go through, for failureShownMs.
	QLabel *failureLabel = nullptr;
	QTimer failureTimer;
	QLabel *followLabel = nullptr; // whether following the rundown is on; hidden without it
	QPushButton *settingsButton = nullptr;
	// Everything that sends to the service: off while there is no host and key.
	QList<QWidget *> serviceControls;
	// Their tooltips while they are on; off, the tooltip says why.
	QList<QString> serviceTips;
	bool setupWanted = false;
	QTimer clockTimer;
	DockColours colours;
	bool themePending = false;
};

// A dock button labelled with the locale text of key. It never takes keyboard
// focus, so clicking it leaves the operator's typing where it was.
QPushButton *makeButton(const char *key, QWidget *dock);

} // namespace qel
