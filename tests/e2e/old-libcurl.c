// SPDX-License-Identifier: GPL-2.0-or-later
// A libcurl.so.4 as old as 7.65: the functions the module calls that libcurl
// had then, and not curl_multi_poll (7.66) or curl_multi_wakeup (7.68). The
// module must only look them up; a call would end the process.
#include <stdlib.h>

#define OLD_FUNCTION(name) \
	void name(void);   \
	void name(void)    \
	{                  \
		abort();   \
	}

OLD_FUNCTION(curl_global_init)
OLD_FUNCTION(curl_easy_init)
OLD_FUNCTION(curl_easy_cleanup)
OLD_FUNCTION(curl_easy_setopt)
OLD_FUNCTION(curl_easy_getinfo)
OLD_FUNCTION(curl_slist_append)
OLD_FUNCTION(curl_slist_free_all)
OLD_FUNCTION(curl_multi_init)
OLD_FUNCTION(curl_multi_cleanup)
OLD_FUNCTION(curl_multi_add_handle)
OLD_FUNCTION(curl_multi_remove_handle)
OLD_FUNCTION(curl_multi_perform)
OLD_FUNCTION(curl_multi_info_read)
