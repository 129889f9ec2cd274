/*
 * Checks the masking on a table of inputs and expected results, including text that must come back
 * unchanged.
 */
#include "core/internal/daemon/url_mask.h"

#include <gtest/gtest.h>

namespace corvane::daemon {
namespace {

TEST(URLMaskTest, UserInformationBecomesStars) {
  struct Case {
    std::string in, want;
  };
  for (const Case& c : std::vector<Case>{
           {"fatal: https://bob:pw@host/x.git", "fatal: https://***@host/x.git"},
           {"ssh://git@github.com:22/a", "ssh://***@github.com:22/a"},
           {"a://u@h b://v@w", "a://***@h b://***@w"},
           {"x+y.z-1://a@b@c/d@e", "x+y.z-1://***@c/d@e"},
           {"1http://u@h", "1http://***@h"},
           {"://u@h", "://u@h"},
           {"https://host/path@x", "https://host/path@x"},
           {"https://u@", "https://***@"},
           {"mail bob@example.com", "mail bob@example.com"},
           {"https://u p@h", "https://u p@h"},
       }) {
    EXPECT_EQ(MaskURLUserinfo(c.in), c.want) << c.in;
  }
}

}  // namespace
}  // namespace corvane::daemon
