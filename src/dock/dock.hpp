#pragma once

#include "dock/dock-colours.hpp"

#include <QTimer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace qel {

// The operator's panel: status, clock, live and next segment, over/under, the
// transport controls, a message line and the way into the setup dialog. Every
// text is derived from the client's current Snapshot whenever it is drawn.
class Dock : public QWidget {
	Q_OBJECT

public:
	explicit Dock(QWidget *parent = nullptr);
	~Dock() override;

protected:
	// A new theme, or the dock moved into another parent: its colours are
	// chosen again against what it is now drawn on.
	void changeEvent(QEvent *event) override;

private:
	void applyTheme();
	void refresh();
	void refreshClock();
	void sendMessage();
	void clearMessages();
	void openSetup();

	QLabel *statusLabel = nullptr;
	QLabel *clockLabel = nullptr;
	QLabel *titleLabel = nullptr;
	QLabel *nextLabel = nullptr;
	QLabel *overUnderLabel = nullptr;
	QPushButton *toggleButton = nullptr;
	QLineEdit *messageEdit = nullptr;
	QTimer clockTimer;
	DockColours colours;
	bool themePending = false;
};

// An empty panel for the host to take at once; the Dock is built into it on
// the next turn of the event loop, so the module's load does not pay for
// laying out and styling its widgets in the host's theme.
QWidget *deferredDock(QWidget *parent);

// A dock button labelled with the locale text of key. It never takes keyboard
// focus, so clicking it leaves the operator's typing where it was.
QPushButton *makeButton(const char *key, QWidget *dock);

} // namespace qel
