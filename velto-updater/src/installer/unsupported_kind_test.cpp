#include "installer/unsupported_kind.hpp"

#include <gtest/gtest.h>

#include "support/matchers.hpp"

namespace velto {
namespace {

using test::HasError;
using test::IsOk;

TEST(RefuseUnsupportedKindTest, EachForeignKindHasItsMessage) {
  EXPECT_THAT(refuse_unsupported_kind(AssetKind::WindowsInno),
              HasError("update installation failed: Windows Inno installation is only supported "
                       "on Windows"));
  EXPECT_THAT(refuse_unsupported_kind(AssetKind::LinuxManagedTar),
              HasError("update installation failed: Linux managed tar installation is only "
                       "supported on Linux"));
  EXPECT_THAT(refuse_unsupported_kind(AssetKind::MacosAppZip), IsOk());
}

}  // namespace
}  // namespace velto
