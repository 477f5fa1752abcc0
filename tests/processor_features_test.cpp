// The environment variable that forces the baseline kernels, whatever the processor offers.
// SPDX-License-Identifier: MIT
#include "core/processor_features.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace catfield {
namespace {

// Sets the variable (or removes it) for the object's lifetime, and puts back what was there.
class EnvironmentSetting {
 public:
  // The constructor changes the environment of the whole process, so objects for the same variable
  // must be nested: the last one made is destroyed first.
  EnvironmentSetting(const char* name, const std::optional<std::string>& value) : name_(name) {
    // The old text is copied before the variable changes, since the pointer from getenv need not
    // stay valid afterwards. An unset variable leaves previous_ empty, which makes the destructor
    // remove it again.
    if (const char* old = std::getenv(name)) previous_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvironmentSetting() {
    if (previous_) {
      ::setenv(name_, previous_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  EnvironmentSetting(const EnvironmentSetting&) = delete;
  EnvironmentSetting& operator=(const EnvironmentSetting&) = delete;

 private:
  // Only the pointer is kept, and the destructor uses it, so the name must outlive the object.
  const char* name_;
  std::optional<std::string> previous_;
};

TEST(ProcessorFeatures, AnyValueButEmptyOrZeroForcesTheBaselineKernels) {
  ProcessorFeatures offered;
  {
    // Removing the variable first keeps a value set outside the test from hiding what the
    // processor offers.
    const EnvironmentSetting unset(BASELINE_KERNELS_VARIABLE, std::nullopt);
    offered = detectProcessorFeatures();
  }
  const struct {
    std::optional<std::string> value;
    bool forcesBaseline;
  } cases[] = {{"1", true}, {"yes", true}, {"00", true}, {"0", false}, {"", false}};
  for (const auto& c : cases) {
    const EnvironmentSetting setting(BASELINE_KERNELS_VARIABLE, c.value);
    const ProcessorFeatures features = detectProcessorFeatures();
    // A value that forces nothing must give back what was offered, not simply true, so the test
    // also holds on processors without these features.
    EXPECT_EQ(features.wideVectors, c.forcesBaseline ? false : offered.wideVectors) << "'" << *c.value << "'";
    EXPECT_EQ(features.fastDeposit, c.forcesBaseline ? false : offered.fastDeposit) << "'" << *c.value << "'";
  }
}

}  // namespace
}  // namespace catfield
