// SPDX-License-Identifier: GPL-2.0-or-later
#include "client/client.hpp"

#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char **argv)
{
	testing::InitGoogleTest(&argc, argv);
	// Listing the tests at build time may happen without a display; Qt's
	// offscreen platform serves there, so the build does not depend on one.
	if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
	    qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
		qputenv("QT_QPA_PLATFORM", "offscreen");
	}
	QApplication app(argc, argv);
	const int result = RUN_ALL_TESTS();
	// The process-wide client goes before the application, as at unload.
	qel::Client::destroyInstance();
	return result;
}
