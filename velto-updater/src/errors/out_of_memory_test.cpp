#include "errors/out_of_memory.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <new>
#include <stdexcept>
#include <string>

#include "support/matchers.hpp"
#include "support/messages.hpp"

namespace velto {
namespace {

using test::HasError;
using test::io_error;
using test::IsOk;
using test::os_error;

TEST(OutOfMemoryTest, IsTheIoErrorOfEnomem) {
  const UpdateError error = UpdateError::out_of_memory();
  EXPECT_EQ(error.kind(), ErrorKind::Io);
  EXPECT_EQ(std::get<SystemError>(error.payload()).code(), ENOMEM);
  EXPECT_EQ(error.display(), io_error(ENOMEM));
}

// Memory running out becomes the error of the result's type; what the
// function returns, an ENOMEM of its own included, passes unchanged.
TEST(OutOfMemoryTest, BadAllocBecomesTheErrorAndEverythingElsePasses) {
  const auto throws = []() -> Result<std::string> { throw std::bad_alloc(); };
  EXPECT_EQ(or_out_of_memory(throws).error(), UpdateError::out_of_memory());

  const auto throws_in_sysops = []() -> Result<void, SystemError> { throw std::bad_alloc(); };
  EXPECT_THAT(or_out_of_memory(throws_in_sysops), HasError(os_error(ENOMEM)));

  const auto value = or_out_of_memory([]() -> Result<std::string> { return std::string("kept"); });
  ASSERT_THAT(value, IsOk());
  EXPECT_EQ(value.value(), "kept");

  const auto returned = or_out_of_memory(
      []() -> Result<void> { return Err(UpdateError::install("no room for the bundle")); });
  EXPECT_THAT(returned, HasError(test::kInstall + "no room for the bundle"));

  // A result whose value is itself a result: only the outer error says that
  // memory ran out.
  const auto nested = or_out_of_memory(
      []() -> Result<Result<void>> { return Result<void>(Err(UpdateError::out_of_memory())); });
  ASSERT_THAT(nested, IsOk());
  EXPECT_THAT(nested.value(), HasError(io_error(ENOMEM)));
}

TEST(OutOfMemoryTest, OtherExceptionsPassThrough) {
  const auto throws = []() -> Result<void> { throw std::length_error("too long"); };
  EXPECT_THROW((void)or_out_of_memory(throws), std::length_error);
}

}  // namespace
}  // namespace velto
