// SPDX-License-Identifier: GPL-2.0-or-later
// Loads a qel-for-obs module into a process of its own with a real libobs and
// nothing else of OBS, and no libcurl of its own: the package tests run it
// where the system has only one flavour of libcurl (or none), to see which
// one the release archive's module takes and that its requests work. OBS
// itself cannot run there, since it links libcurl-gnutls.so.4.
//
// obs-websocket needs OBS's front end, so its side of the vendor API is a
// stand-in (websocket-stand-in.hpp). Requests are called on a thread of their
// own, as obs-websocket calls them.
//
//   qel-module-loader MODULE DATA_FOLDER CONFIG_FOLDER
//
// CONFIG_FOLDER is libobs's module config folder (the module's link.json is
// in CONFIG_FOLDER/qel-for-obs/). Prints every log line ("log LEVEL TEXT"),
// then "state JSON" once GetState reports the service connected or failing
// (or after 20 s, whatever it says), then "flash JSON", the answer to a
// Flash, then "ready"; once its standard input closes it shuts libobs down
// and prints "leaks N". Exits 0 when the module loaded.
#include "websocket-stand-in.hpp"

#include <obs-module.h>

#include <QApplication>
#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace {

std::mutex outputLock;

void say(const std::string &line)
{
	std::lock_guard<std::mutex> lock(outputLock);
	std::fprintf(stdout, "%s\n", line.c_str());
	std::fflush(stdout);
}

void printLog(int level, const char *format, va_list args, void *)
{
	char text[4096];
	std::vsnprintf(text, sizeof text, format, args);
	say("log " + std::to_string(level) + " " + text);
}

qel::test::WebsocketStandIn standIn;

// A CallVendorRequest's response as compact JSON.
std::string call(const std::string &type)
{
	return QJsonDocument(standIn.call(type)).toJson(QJsonDocument::Compact).toStdString();
}

// What a client of obs-websocket would do: wait for the clock, press Flash.
void drive()
{
	std::string state;
	const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
	do {
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
		state = call("GetState");
		const QJsonObject fields = QJsonDocument::fromJson(QByteArray::fromStdString(state)).object();
		if (fields.value("connected").toBool() || !fields.value("error").toString().isEmpty()) {
			break;
		}
	} while (std::chrono::steady_clock::now() < until);
	say("state " + state);
	say("flash " + call("Flash"));
	say("ready");
	while (std::fgetc(stdin) != EOF) {
	}
}

} // namespace

int main(int argc, char **argv)
{
	if (argc != 4) {
		std::fprintf(stderr, "usage: %s MODULE DATA_FOLDER CONFIG_FOLDER\n", argv[0]);
		return 2;
	}
	base_set_log_handler(printLog, nullptr);
	int status = 0;
	{
		QApplication app(argc, argv);
		if (!obs_startup("en-US", argv[3], nullptr)) {
			std::fprintf(stderr, "obs_startup failed (is there an X display?)\n");
			return 2;
		}
		standIn.install();
		obs_module_t *module = nullptr;
		if (obs_open_module(&module, argv[1], argv[2]) != MODULE_SUCCESS || !obs_init_module(module)) {
			say("not loaded");
			status = 1;
		} else {
			obs_post_load_modules();
			std::thread client([&app] {
				drive();
				QMetaObject::invokeMethod(&app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
			});
			app.exec();
			client.join();
		}
		obs_shutdown();
		standIn.uninstall();
	}
	say("leaks " + std::to_string(bnum_allocs()));
	base_set_log_handler(nullptr, nullptr);
	return status;
}
