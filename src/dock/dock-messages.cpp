// SPDX-License-Identifier: GPL-2.0-or-later
#include "dock/dock-messages.hpp"

#include "common/qt-text.hpp"
#include "dock/dock-label.hpp"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>

namespace qel {

// Fills a growing pool of rows in a scroll area from each list of messages it is given. Surplus
// rows are hidden and kept, so a row's index stays good for its button, and a click hands the id
// held at that index to the callback. Heading, visibility and height are redone only when the
// number of messages changes; the constructor relies on this, as shown starts at -1 and the empty
// list therefore counts as a change.
MessageList::MessageList(std::function<void(const std::string &)> hide, QWidget *parent)
	: QWidget(parent),
	  hide(std::move(hide))
{
	auto *layout = new QVBoxLayout(this);
	layout->setContentsMargins(0, 0, 0, 0);
	layout->setSpacing(2);
	heading = new DockLabel(1, this);
	heading->setObjectName(QStringLiteral("messagesHeading"));
	layout->addWidget(heading);

	scroll = new QScrollArea(this);
	scroll->setObjectName(QStringLiteral("messagesScroll"));
	scroll->setWidgetResizable(true);
	scroll->setFrameShape(QFrame::NoFrame);
	scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
	auto *inner = new QWidget(scroll);
	rowsLayout = new QVBoxLayout(inner);
	rowsLayout->setContentsMargins(0, 0, 0, 0);
	rowsLayout->setSpacing(2);
	rowsLayout->addStretch(1);
	scroll->setWidget(inner);
	layout->addWidget(scroll);
	// Its rows and no more: the room the dock has to spare stays below.
	scroll->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
	setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
	showMessages({});
}

// Adds rows until index exists. The reference holds only until the next growth, since push_back
// may move the rows.
MessageList::Row &MessageList::rowAt(int index)
{
	while (int(rows.size()) <= index) {
		QWidget *inner = scroll->widget();
		Row row;
		row.widget = new QWidget(inner);
		auto *line = new QHBoxLayout(row.widget);
		line->setContentsMargins(0, 0, 0, 0);
		row.label = new DockLabel(1, row.widget);
		row.label->setObjectName(QStringLiteral("messageText"));
		row.button = new QPushButton(text("Dock.HideMessage"), row.widget);
		row.button->setObjectName(QStringLiteral("hideMessageButton"));
		row.button->setFocusPolicy(Qt::NoFocus);
		line->addWidget(row.label, 1);
		line->addWidget(row.button, 0);
		// The click handler keeps the index, as a reference into rows could dangle after growth.
		const size_t at = rows.size();
		// The id is read when clicked: a reused row hides what it shows then.
		connect(row.button, &QPushButton::clicked, this, [this, at] {
			if (at < rows.size() && int(at) < shown && !rows[at].id.empty()) {
				this->hide(rows[at].id);
			}
		});
		// The stretch stays last: with two rows it sits at 2, and the new row takes that place.
		rowsLayout->insertWidget(int(rows.size()), row.widget);
		rows.push_back(row);
	}
	return rows[size_t(index)];
}

void MessageList::showMessages(const std::vector<Message> &messages)
{
	const int count = int(messages.size());
	for (int i = 0; i < count; ++i) {
		Row &row = rowAt(i);
		const Message &message = messages[size_t(i)];
		if (row.id != message.id || row.label->text() != qtext(message.text)) {
			row.id = message.id;
			const QString shownText = qtext(message.text);
			row.label->setText(shownText);
			row.label->setToolTip(shownText);
		}
		if (i >= shown) {
			row.widget->setVisible(true);
		}
	}
	// On the first call shown is -1, so nothing is hidden. The cleared id makes a row differ from
	// the next message with an id.
	for (int i = count; i < std::min(shown, int(rows.size())); ++i) {
		rows[size_t(i)].widget->setVisible(false);
		rows[size_t(i)].id.clear();
	}
	if (count == shown) {
		return;
	}
	shown = count;
	heading->setText(text("Dock.OnStage", QString::number(count)));
	setVisible(count > 0);
	fitHeight();
}

void MessageList::fitHeight()
{
	if (rows.empty()) {
		scroll->setFixedHeight(0);
		return;
	}
	const int rowHeight = rows.front().widget->sizeHint().height();
	const int inView = std::min(shown, rowsInView);
	// Six messages give four row heights and three gaps of 2, and the rest scrolls.
	scroll->setFixedHeight(inView * rowHeight + std::max(0, inView - 1) * rowsLayout->spacing());
}

QPushButton *MessageList::hideButton(int row) const
{
	// Checked against shown, because hidden rows remain in the pool.
	return row >= 0 && row < shown ? rows[size_t(row)].button : nullptr;
}

QLabel *MessageList::textLabel(int row) const
{
	return row >= 0 && row < shown ? rows[size_t(row)].label : nullptr;
}

} // namespace qel
