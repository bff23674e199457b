/*
 * Reads, writes and deletes one credential entry by running an asynchronous keychain job inside a
 * local event loop, so callers get a plain return value. Both public calls build a job and pass it
 * to run, which reports whether it finished in time, its error and any text read.
 */
#include "client/credential-store.hpp"

#include <qt6keychain/keychain.h>

#include <QEventLoop>
#include <QTimer>

namespace qel {

namespace {

const QString entryName = QStringLiteral(QEL_MODULE_ID);

struct Outcome {
	bool finished = false;
	QKeychain::Error error = QKeychain::OtherError;
	QString text;
};

// Starts job and waits for it, at most timeoutMs. A job that does not finish
// in time is left to finish on its own; it deletes itself then.
Outcome run(QKeychain::Job *job, int timeoutMs)
{
	Outcome outcome;
	QEventLoop loop;
	job->setAutoDelete(true);
	job->setInsecureFallback(false);
	job->setKey(entryName);
	// With loop as context the connection ends when run returns, so a late job cannot write into
	// the dead outcome.
	QObject::connect(job, &QKeychain::Job::finished, &loop, [&outcome, &loop](QKeychain::Job *finished) {
		outcome.finished = true;
		outcome.error = finished->error();
		if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(finished)) {
			outcome.text = read->textData();
		}
		loop.quit();
	});
	QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
	job->start();
	// A quit before exec has no effect, so a job that finished within start would otherwise wait
	// out the timeout.
	if (!outcome.finished) {
		loop.exec(QEventLoop::ExcludeUserInputEvents);
	}
	return outcome;
}

} // namespace

std::optional<std::string> CredentialStore::readKey(int timeoutMs)
{
	const Outcome outcome = run(new QKeychain::ReadPasswordJob(entryName), timeoutMs);
	if (!outcome.finished) {
		return std::nullopt;
	}
	if (outcome.error == QKeychain::EntryNotFound) {
		return std::string();
	}
	if (outcome.error != QKeychain::NoError) {
		return std::nullopt;
	}
	return outcome.text.toStdString();
}

bool CredentialStore::writeKey(const std::string &key, int timeoutMs)
{
	if (key.empty()) {
		const Outcome outcome = run(new QKeychain::DeletePasswordJob(entryName), timeoutMs);
		// Deleting an entry that does not exist counts as success.
		return outcome.finished &&
		       (outcome.error == QKeychain::NoError || outcome.error == QKeychain::EntryNotFound);
	}
	auto *job = new QKeychain::WritePasswordJob(entryName);
	job->setTextData(QString::fromStdString(key));
	const Outcome outcome = run(job, timeoutMs);
	return outcome.finished && outcome.error == QKeychain::NoError;
}

} // namespace qel
