#include "core/internal/libcurl/libcurl.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>

namespace corvane::libcurl {
namespace {

TEST(Libcurl, LoadsOnceAndForwards) {
  ASSERT_TRUE(Load().ok()) << Load();
  EXPECT_TRUE(Load().ok());
  EXPECT_STREQ(curl_easy_strerror(CURLE_OK), "No error");

  // Through the URL functions and back.
  CURLU* u = curl_url();
  ASSERT_NE(u, nullptr);
  ASSERT_EQ(curl_url_set(u, CURLUPART_URL, "https://example.com:8443/a/b?c=d", 0), CURLUE_OK);
  char* host = nullptr;
  ASSERT_EQ(curl_url_get(u, CURLUPART_HOST, &host, 0), CURLUE_OK);
  EXPECT_STREQ(host, "example.com");
  curl_free(host);
  curl_url_cleanup(u);

  // Options of each argument type reach libcurl as that type: a transfer
  // to a closed port fails to connect, with no response code.
  CURL* h = curl_easy_init();
  ASSERT_NE(h, nullptr);
  curl_slist* headers = curl_slist_append(nullptr, "X-Test: 1");
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_URL, "http://127.0.0.1:1/"), CURLE_OK);                 // pointer
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L), CURLE_OK);                              // long
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, curl_off_t{1} << 40), CURLE_OK);   // off_t
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "nope"), CURLE_UNSUPPORTED_PROTOCOL);  // read as text
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http"), CURLE_OK);
  EXPECT_EQ(curl_easy_perform(h), CURLE_COULDNT_CONNECT);
  long code = -1;
  EXPECT_EQ(curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code), CURLE_OK);
  EXPECT_EQ(code, 0);
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
}

}  // namespace
}  // namespace corvane::libcurl
