// libcurl, loaded on first use.
//
// The programs carry their other libraries inside them, but libcurl's
// archive would need the archives of all its back ends, and linking its
// shared object would load it, OpenSSL and some thirty more libraries at
// every start of every command. So the curl_* functions the project calls
// are defined here: the first call opens libcurl.so.4 (RTLD_LOCAL, so its
// OpenSSL stays apart from the one built into the program) and each call
// is forwarded to it.
//
//   if (errs::Error err = libcurl::Load()) return err;  // "load libcurl: ..."
//   CURL* h = curl_easy_init();                         // from <curl/curl.h>
//
// Without libcurl on the machine, Load fails and the forwarded functions
// fail as libcurl's do when out of resources (null handles, error codes).
#ifndef CORVANE_LIBCURL_LIBCURL_H_
#define CORVANE_LIBCURL_LIBCURL_H_

#include "core/internal/errs/error.h"

namespace corvane::libcurl {

// Opens libcurl once and initialises it; later calls return the first
// call's outcome. Safe from any thread.
errs::Error Load();

}  // namespace corvane::libcurl

#endif  // CORVANE_LIBCURL_LIBCURL_H_
