// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

// A name server that takes every query and never answers, as a router's DNS
// that has hung does: the system's resolver then waits out its whole time-out
// for each look-up. Listens on UDP port 53 of an address of the caller's
// choosing (in a network namespace of the test's own) and counts what
// arrives. Stops with the object.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace qel::test {

class SilentNameServer {
public:
	SilentNameServer() = default;
	~SilentNameServer()
	{
		stopping = true;
		if (reader.joinable()) {
			reader.join();
		}
		if (fd >= 0) {
			close(fd);
		}
	}
	SilentNameServer(const SilentNameServer &) = delete;
	SilentNameServer &operator=(const SilentNameServer &) = delete;

	bool listen(const char *address = "127.0.0.1")
	{
		fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
		sockaddr_in at{};
		at.sin_family = AF_INET;
		at.sin_port = htons(53);
		if (fd < 0 || inet_pton(AF_INET, address, &at.sin_addr) != 1 ||
		    bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof(at)) != 0) {
			return false;
		}
		reader = std::thread([this] {
			char packet[1500];
			while (!stopping) {
				pollfd waiting{fd, POLLIN, 0};
				if (poll(&waiting, 1, 50) > 0 && recv(fd, packet, sizeof(packet), 0) > 0) {
					++received;
				}
			}
		});
		return true;
	}

	int queries() const { return received; }

private:
	int fd = -1;
	std::atomic<bool> stopping{false};
	std::atomic<int> received{0};
	std::thread reader;
};

} // namespace qel::test
