/*
 * Checks that each of the two refusals returns an error with its own text after the kInstall
 * prefix, so swapping the messages between them would fail.
 */
#include "installer/unsupported_kind.hpp"

#include <gtest/gtest.h>

#include "support/matchers.hpp"
#include "support/messages.hpp"

namespace velto {
namespace {

using test::HasError;
using test::kInstall;

TEST(RefuseUnsupportedKindTest, EachForeignKindHasItsMessage) {
  EXPECT_THAT(refuse_windows_inno(),
              HasError(kInstall + "Windows Inno installation is only supported on Windows"));
  EXPECT_THAT(refuse_linux_managed_tar(),
              HasError(kInstall + "Linux managed tar installation is only supported on Linux"));
}

}  // namespace
}  // namespace velto
