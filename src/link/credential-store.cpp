// SPDX-License-Identifier: GPL-2.0-or-later
#include "link/credential-store.hpp"

#include <qt6keychain/keychain.h>

namespace qel {

namespace {

const QString entryName = QStringLiteral(QEL_MODULE_ID);

// Starts job; it deletes itself once it has finished, whoever still waits.
template<typename Job> Job *start(Job *job, QObject *context, std::function<void(QKeychain::Job *)> finished)
{
	job->setAutoDelete(true);
	// Where no credential store is available the job fails instead of keeping the key in plain
	// text.
	job->setInsecureFallback(false);
	job->setKey(entryName);
	QObject::connect(job, &QKeychain::Job::finished, context, std::move(finished));
	return job;
}

} // namespace

void CredentialStore::readKey(QObject *context, std::function<void(std::optional<std::string>)> done)
{
	auto *job = start(new QKeychain::ReadPasswordJob(entryName), context, [done](QKeychain::Job *finished) {
		// A missing entry is an answer, not a failure: done gets an empty key, and nullopt is left
		// for a store that could not be read.
		if (finished->error() == QKeychain::EntryNotFound) {
			done(std::string());
		} else if (finished->error() != QKeychain::NoError) {
			done(std::nullopt);
		} else {
			done(static_cast<QKeychain::ReadPasswordJob *>(finished)->textData().toStdString());
		}
	});
	job->start();
}

void CredentialStore::writeKey(const std::string &key, QObject *context, std::function<void(bool)> done)
{
	const auto report = [done](QKeychain::Job *finished) {
		if (done) {
			const QKeychain::Error error = finished->error();
			// Removing an entry that is not there counts as success, since the store holds no key
			// either way.
			done(error == QKeychain::NoError || (qobject_cast<QKeychain::DeletePasswordJob *>(finished) &&
							     error == QKeychain::EntryNotFound));
		}
	};
	if (key.empty()) {
		start(new QKeychain::DeletePasswordJob(entryName), context, report)->start();
		return;
	}
	auto *job = start(new QKeychain::WritePasswordJob(entryName), context, report);
	// The helper above only configures and connects the job; the text must be set before
	// job->start() hands it to the store.
	job->setTextData(QString::fromStdString(key));
	job->start();
}

} // namespace qel
