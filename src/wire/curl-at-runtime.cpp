// SPDX-License-Identifier: GPL-2.0-or-later
// The release archive's module names no libcurl of its own: it uses the one
// OBS already has. Debian and Ubuntu build OBS against libcurl-gnutls.so.4,
// Fedora and Arch against libcurl.so.4, and a system need not have the other
// flavour; a module that asked for one by name would not load where only the
// other is, and would put a second libcurl into the process where both are.
// The curl_* functions the client calls are defined here instead, hidden, so
// that nothing else in the process binds to them, as forwarders to the same
// functions of the libcurl in the process (or, when none is loaded yet, of
// one loaded here). Without a usable libcurl every request fails as one that
// cannot reach the service. Built only with QEL_CURL_AT_RUNTIME; every other
// build links libcurl.
#include "common/module-text.hpp"

#include <curl/curl.h>

#include <dlfcn.h>
#include <link.h>

#include <cstdarg>

namespace {

// The names under which distributions ship libcurl, in the order they are
// tried: first among the libraries the process has loaded, then from disk.
constexpr const char *libraryNames[] = {"libcurl.so.4", "libcurl-gnutls.so.4"};
constexpr int searches[] = {RTLD_NOLOAD, 0};

// Every libcurl function the module calls; each needs a forwarder below.
#define QEL_CURL_FUNCTIONS(X)       \
	X(curl_global_init)         \
	X(curl_easy_init)           \
	X(curl_easy_cleanup)        \
	X(curl_easy_setopt)         \
	X(curl_easy_getinfo)        \
	X(curl_slist_append)        \
	X(curl_slist_free_all)      \
	X(curl_multi_init)          \
	X(curl_multi_cleanup)       \
	X(curl_multi_add_handle)    \
	X(curl_multi_remove_handle) \
	X(curl_multi_perform)       \
	X(curl_multi_info_read)     \
	X(curl_multi_poll)          \
	X(curl_multi_wakeup)        \
	X(curl_version_info)

struct Functions {
#define QEL_CURL_POINTER(name) decltype(&::name) name = nullptr;
	QEL_CURL_FUNCTIONS(QEL_CURL_POINTER)
#undef QEL_CURL_POINTER
};

void *openLibrary()
{
	for (const int loaded : searches) {
		for (const char *name : libraryNames) {
			if (void *library = dlopen(name, RTLD_NOW | RTLD_LOCAL | loaded)) {
				return library;
			}
		}
	}
	return nullptr;
}

const char *pathOf(void *library)
{
	link_map *map = nullptr;
	return dlinfo(library, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name ? map->l_name : "libcurl";
}

const Functions *load()
{
	void *library = openLibrary();
	if (!library) {
		qel::logMessage(
			LOG_ERROR,
			"found no libcurl (libcurl.so.4 or libcurl-gnutls.so.4): requests to QEL cannot be sent");
		return nullptr;
	}
	static Functions found;
#define QEL_CURL_LOOK_UP(name)                                                                                      \
	found.name = reinterpret_cast<decltype(found.name)>(dlsym(library, #name));                                 \
	if (!found.name) {                                                                                          \
		qel::logMessage(LOG_ERROR, "%s has no %s: requests to QEL cannot be sent", pathOf(library), #name); \
		dlclose(library);                                                                                   \
		return nullptr;                                                                                     \
	}
	QEL_CURL_FUNCTIONS(QEL_CURL_LOOK_UP)
#undef QEL_CURL_LOOK_UP
	qel::logMessage(LOG_INFO, "uses %s", pathOf(library));
	return &found;
}

// Looked up once, by the first call of any of them, and kept: libcurl stays
// loaded as long as the module.
const Functions *functions()
{
	static const Functions *const loaded = load();
	return loaded;
}

// libcurl reads an option's argument by the type its number range stands for.
template<typename Setopt, typename Handle, typename Option>
auto forwardOption(Setopt setopt, Handle *handle, Option option, va_list args)
{
	const long type = long(option);
	if (type < CURLOPTTYPE_OBJECTPOINT) {
		return setopt(handle, option, va_arg(args, long));
	}
	if (type < CURLOPTTYPE_FUNCTIONPOINT) {
		return setopt(handle, option, va_arg(args, void *));
	}
	if (type < CURLOPTTYPE_OFF_T) {
		return setopt(handle, option, va_arg(args, void (*)()));
	}
	if (type < CURLOPTTYPE_BLOB) {
		return setopt(handle, option, va_arg(args, curl_off_t));
	}
	return setopt(handle, option, va_arg(args, void *));
}

} // namespace

#define QEL_HIDDEN __attribute__((visibility("hidden")))

// curl.h declares the variadic functions after an enum, which Clang flags for
// va_start; these enums hold only int values and pass as int, as in libcurl's
// own definitions of the same functions.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wvarargs"
#endif

extern "C" {

QEL_HIDDEN CURLcode curl_global_init(long flags)
{
	const Functions *curl = functions();
	return curl ? curl->curl_global_init(flags) : CURLE_FAILED_INIT;
}

QEL_HIDDEN CURL *curl_easy_init(void)
{
	const Functions *curl = functions();
	return curl ? curl->curl_easy_init() : nullptr;
}

QEL_HIDDEN void curl_easy_cleanup(CURL *handle)
{
	if (const Functions *curl = functions()) {
		curl->curl_easy_cleanup(handle);
	}
}

QEL_HIDDEN CURLcode curl_easy_setopt(CURL *handle, CURLoption option, ...)
{
	const Functions *curl = functions();
	if (!curl) {
		return CURLE_FAILED_INIT;
	}
	va_list args;
	va_start(args, option);
	const CURLcode code = forwardOption(curl->curl_easy_setopt, handle, option, args);
	va_end(args);
	return code;
}

// Every piece of information is written through the pointer that follows.
QEL_HIDDEN CURLcode curl_easy_getinfo(CURL *handle, CURLINFO info, ...)
{
	const Functions *curl = functions();
	if (!curl) {
		return CURLE_FAILED_INIT;
	}
	va_list args;
	va_start(args, info);
	void *out = va_arg(args, void *);
	va_end(args);
	return curl->curl_easy_getinfo(handle, info, out);
}

QEL_HIDDEN curl_slist *curl_slist_append(curl_slist *list, const char *text)
{
	const Functions *curl = functions();
	return curl ? curl->curl_slist_append(list, text) : nullptr;
}

QEL_HIDDEN void curl_slist_free_all(curl_slist *list)
{
	if (const Functions *curl = functions()) {
		curl->curl_slist_free_all(list);
	}
}

QEL_HIDDEN curl_version_info_data *curl_version_info(CURLversion version)
{
	const Functions *curl = functions();
	return curl ? curl->curl_version_info(version) : nullptr;
}

QEL_HIDDEN CURLM *curl_multi_init(void)
{
	const Functions *curl = functions();
	return curl ? curl->curl_multi_init() : nullptr;
}

QEL_HIDDEN CURLMcode curl_multi_cleanup(CURLM *multi)
{
	const Functions *curl = functions();
	return curl ? curl->curl_multi_cleanup(multi) : CURLM_BAD_HANDLE;
}

QEL_HIDDEN CURLMcode curl_multi_add_handle(CURLM *multi, CURL *handle)
{
	const Functions *curl = functions();
	return curl ? curl->curl_multi_add_handle(multi, handle) : CURLM_BAD_HANDLE;
}

QEL_HIDDEN CURLMcode curl_multi_remove_handle(CURLM *multi, CURL *handle)
{
	const Functions *curl = functions();
	return curl ? curl->curl_multi_remove_handle(multi, handle) : CURLM_BAD_HANDLE;
}

QEL_HIDDEN CURLMcode curl_multi_perform(CURLM *multi, int *running)
{
	const Functions *curl = functions();
	return curl ? curl->curl_multi_perform(multi, running) : CURLM_BAD_HANDLE;
}

QEL_HIDDEN CURLMsg *curl_multi_info_read(CURLM *multi, int *left)
{
	const Functions *curl = functions();
	return curl ? curl->curl_multi_info_read(multi, left) : nullptr;
}

QEL_HIDDEN CURLMcode curl_multi_poll(CURLM *multi, curl_waitfd extra[], unsigned int count, int timeoutMs, int *ready)
{
	const Functions *curl = functions();
	return curl ? curl->curl_multi_poll(multi, extra, count, timeoutMs, ready) : CURLM_BAD_HANDLE;
}

QEL_HIDDEN CURLMcode curl_multi_wakeup(CURLM *multi)
{
	const Functions *curl = functions();
	return curl ? curl->curl_multi_wakeup(multi) : CURLM_BAD_HANDLE;
}

} // extern "C"
