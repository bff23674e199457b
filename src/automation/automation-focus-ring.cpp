// SPDX-License-Identifier: GPL-2.0-or-later
#include "automation/automation-focus-ring.hpp"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPalette>
#include <QRegion>

#include <cmath>

namespace qel {

namespace {

// Outside the control, so the ring never covers what the control draws.
constexpr int gap = 1;
constexpr int margin = gap + focusRingWidth;

// WCAG 2 relative luminance and contrast, as the dock measures its texts.
double luminance(const QColor &colour)
{
	const auto channel = [](double c) {
		return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
	};
	return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

double contrast(const QColor &a, const QColor &b)
{
	const double la = luminance(a);
	const double lb = luminance(b);
	return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

QColor focusColour(const QPalette &palette)
{
	const QColor window = palette.color(QPalette::Window);
	const QColor highlight = palette.color(QPalette::Highlight);
	const QColor text = palette.color(QPalette::WindowText);
	if (contrast(highlight, window) >= 3.0) {
		return highlight;
	}
	return contrast(highlight, window) >= contrast(text, window) ? highlight : text;
}

void drawFocusRing(QPainter *painter, const QRect &area, const QColor &colour)
{
	painter->save();
	const QRegion ring = QRegion(area) -
			     QRegion(area.adjusted(focusRingWidth, focusRingWidth, -focusRingWidth, -focusRingWidth));
	for (const QRect &part : ring) {
		painter->fillRect(part, colour);
	}
	painter->restore();
}

FocusRing::FocusRing(QWidget *window) : QWidget(window)
{
	setObjectName(QStringLiteral("focusRing"));
	setAttribute(Qt::WA_TransparentForMouseEvents);
	setFocusPolicy(Qt::NoFocus);
	hide();
	connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) { follow(now); });
	window->installEventFilter(this);
}

void FocusRing::follow(QWidget *focused)
{
	if (around) {
		around->removeEventFilter(this);
	}
	QWidget *window = parentWidget();
	const bool ours = focused && focused != this && window->isAncestorOf(focused) && focused != leftOut;
	around = ours ? focused : nullptr;
	if (!around) {
		hide();
		return;
	}
	// It moves with its layout, and an editor in a table with the scrolling.
	around->installEventFilter(this);
	place();
}

void FocusRing::place()
{
	if (!around || !around->isVisible()) {
		hide();
		return;
	}
	QWidget *window = parentWidget();
	// Only the part in view: a control scrolled half out of its table is
	// ringed where it shows.
	const QRect visible = around->visibleRegion().boundingRect();
	if (visible.isEmpty()) {
		hide();
		return;
	}
	const QRect area(around->mapTo(window, visible.topLeft()), visible.size());
	setGeometry(area.adjusted(-margin, -margin, margin, margin));
	// Only the ring belongs to this widget: whatever a theme paints behind
	// widgets never covers the control inside it.
	setMask(QRegion(rect()) -
		QRegion(rect().adjusted(focusRingWidth, focusRingWidth, -focusRingWidth, -focusRingWidth)));
	raise();
	show();
	update();
}

bool FocusRing::eventFilter(QObject *watched, QEvent *event)
{
	switch (event->type()) {
	case QEvent::Move:
	case QEvent::Resize:
	case QEvent::Show:
	case QEvent::Hide:
	case QEvent::PaletteChange:
	case QEvent::StyleChange:
		if (around && (watched == around || watched == parentWidget())) {
			place();
		}
		break;
	default:
		break;
	}
	return QWidget::eventFilter(watched, event);
}

void FocusRing::paintEvent(QPaintEvent *)
{
	QPainter painter(this);
	drawFocusRing(&painter, rect(), focusColour(parentWidget()->palette()));
}

} // namespace qel
