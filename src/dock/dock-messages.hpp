// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "client/snapshot.hpp"

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace qel {

// The messages on stage, one compact row each: its text on one line (the
// whole text as the tooltip) and a button that hides that one message. Rows
// are kept and reused, so a poll changes only the rows whose message changed;
// past a few rows the list scrolls instead of growing the dock.
class MessageList : public QWidget {
	Q_OBJECT

public:
	// hide is called with the id of the message whose button was clicked.
	explicit MessageList(std::function<void(const std::string &)> hide, QWidget *parent = nullptr);

	void showMessages(const std::vector<Message> &messages);
	// The rows shown now.
	int count() const { return shown; }
	// The row's hide button, for as long as the row is shown; null past the end.
	QPushButton *hideButton(int row) const;
	QLabel *textLabel(int row) const;

	// How many rows show at once before the list scrolls.
	static constexpr int rowsInView = 4;

private:
	struct Row {
		QWidget *widget = nullptr;
		QLabel *label = nullptr;
		QPushButton *button = nullptr;
		std::string id;
	};
	Row &rowAt(int index);
	void fitHeight();

	std::function<void(const std::string &)> hide;
	QLabel *heading = nullptr;
	QScrollArea *scroll = nullptr;
	QVBoxLayout *rowsLayout = nullptr;
	std::vector<Row> rows;
	int shown = -1;
};

} // namespace qel
