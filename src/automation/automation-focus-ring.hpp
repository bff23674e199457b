// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>

class QPainter;
class QPalette;

namespace qel {

// The colour that marks keyboard focus on palette's window: its highlight
// where that stands out at least 3:1 from the window, else whichever of the
// highlight and the window's text stands out more.
QColor focusColour(const QPalette &palette);

// A ring of focusRingWidth pixels just inside area.
inline constexpr int focusRingWidth = 2;
void drawFocusRing(QPainter *painter, const QRect &area, const QColor &colour);

// Draws a ring around whichever control of its window has the keyboard focus.
// Some themes show focus on a few controls only, or by a shade that barely
// differs from hovering: the ring shows it on every control in every theme.
// A widget whose own painting shows focus (the rundown's table, which rings
// its current cell) can be left out.
class FocusRing : public QWidget {
	Q_OBJECT

public:
	explicit FocusRing(QWidget *window);

	void leaveOut(QWidget *widget) { leftOut = widget; }
	// The control the ring is around; null while it is hidden.
	QWidget *target() const { return around; }

protected:
	bool eventFilter(QObject *watched, QEvent *event) override;
	void paintEvent(QPaintEvent *event) override;

private:
	void follow(QWidget *focused);
	void place();

	QPointer<QWidget> around;
	QPointer<QWidget> leftOut;
};

} // namespace qel
